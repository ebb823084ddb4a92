/*
 * Holds the accounts, sessions, revoked tokens and payments in memory and mirrors them to a JSON
 * file. load() fills the state from a document and toJson() writes the same shape back, so a saved
 * file can be loaded again. persistTo() names the file, and from then on each commit() rewrites it
 * whole. Methods such as upsertAccount and ensureAccount change memory only and leave the commit
 * to their caller, while markPaid commits by itself. The secrets functions make the random tokens
 * and codes.
 */
#include "backend_state.h"

#include "http_exchange.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>

namespace {

constexpr qint64 SecondsPerDay = 86400;

QString textField(const Json& object, const char* key) {
    return json::textOrNone(object, key).value_or(QString());
}

int intField(const Json& object, const char* key, int fallback) {
    return static_cast<int>(json::integerTruncated(object, key).value_or(fallback));
}

// Draws on the system's generator rather than a seeded one, as the results become session and
// payment tokens; bounded(256) yields 0 to 255.
QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return bytes;
}

// Serves both saving and merging: upsertAccount lays changes over this object and parses the
// result. A new Account field has to be written here and read there, or the next update of the
// account would reset it.
Json accountJson(const Account& account) {
    Json invited = Json::array();
    for (const InvitedFriend& entry : account.invited)
        invited.push_back({{"email", json::str(entry.email)}, {"inviter_days", entry.inviterDays}});
    Json object = {{"email", json::str(account.email)}, {"device_id", json::str(account.deviceId)}};
    object["subscription_until"] =
        account.subscriptionUntil ? Json(*account.subscriptionUntil) : Json(nullptr);
    object["cancel_at_period_end"] = account.cancelAtPeriodEnd;
    object["is_admin"] = account.isAdmin;
    object["blocked"] = account.blocked;
    object["referral_code"] = json::str(account.referralCode);
    object["referred_by"] = json::str(account.referredBy);
    object["vless_uuid"] = json::str(account.vlessUuid);
    object["bonus_days_earned"] = account.bonusDaysEarned;
    object["invited"] = invited;
    return object;
}

} // namespace

// Returns an empty string on success, otherwise the reason. A document that is not an object
// changes nothing; a bad account stops the load with the old data gone, the accounts before it
// kept, and sessions and payments empty.
QString BackendState::load(const Json& document) {
    if (!document.is_object())
        return QStringLiteral("the document is not a JSON object");
    // The built-in values go in first and the document's are laid over them, so a document may
    // give just the price and keep the other defaults.
    publicInfo = builtInSeed()["public_info"];
    if (document.contains("public_info") && document["public_info"].is_object()) {
        for (const auto& [key, value] : document["public_info"].items())
            publicInfo[key] = value;
    }
    accounts.clear();
    sessions.clear();
    revokedTokens.clear();
    payments.clear();
    for (const Json& entry : document.value("accounts", Json::array())) {
        // Entries with the same e-mail merge, the later one overriding the fields it gives.
        if (!upsertAccount(entry))
            return QStringLiteral("an account without \"email\"");
    }
    for (const Json& entry : document.value("sessions", Json::array()))
        sessions[textField(entry, "token")] = {textField(entry, "email"), textField(entry, "device_id")};
    for (const Json& entry : document.value("revoked_tokens", Json::array())) {
        if (entry.is_string())
            revokedTokens.insert(json::qstr(entry.get<std::string>()));
    }
    for (const Json& entry : document.value("payments", Json::array())) {
        // A payment without "days" takes the current setting, which is why public_info is read
        // before the payments.
        Payment payment{textField(entry, "contract_id"), textField(entry, "status_token"),
                        textField(entry, "email"),       textField(entry, "referral_code"),
                        intField(entry, "days", days()), intField(entry, "referee_bonus_days", 0),
                        jsonFlag(entry, "paid")};
        payments[payment.contractId] = payment;
    }
    return {};
}

Json BackendState::toJson() const {
    Json accountList = Json::array();
    for (const auto& [email, account] : accounts)
        accountList.push_back(accountJson(account));
    Json sessionList = Json::array();
    for (const auto& [token, session] : sessions) {
        sessionList.push_back({{"token", json::str(token)},
                               {"email", json::str(session.email)},
                               {"device_id", json::str(session.deviceId)}});
    }
    Json revoked = Json::array();
    for (const QString& token : revokedTokens)
        revoked.push_back(json::str(token));
    Json paymentList = Json::array();
    for (const auto& [id, payment] : payments) {
        paymentList.push_back({{"contract_id", json::str(payment.contractId)},
                               {"status_token", json::str(payment.statusToken)},
                               {"email", json::str(payment.email)},
                               {"referral_code", json::str(payment.referralCode)},
                               {"days", payment.days},
                               {"referee_bonus_days", payment.refereeBonusDays},
                               {"paid", payment.paid}});
    }
    return {{"public_info", publicInfo},
            {"accounts", accountList},
            {"sessions", sessionList},
            {"revoked_tokens", revoked},
            {"payments", paymentList}};
}

Json BackendState::builtInSeed() {
    // days_left counts from the moment of loading, so the first account starts with 30 days
    // whenever the seed is used. The second has no end date and is therefore inactive.
    return {{"public_info",
             {{"price_rub", 90},
              {"days", 30},
              {"referral_referee_bonus_days", 15},
              {"referral_inviter_bonus_days", 15},
              {"referral_total_days", 45},
              {"support_email", "support@vpn-lindra.example"}}},
            {"accounts",
             {{{"email", "paid@example.com"}, {"days_left", 30}, {"referral_code", "PAID2024"}},
              {{"email", "unpaid@example.com"}, {"referral_code", "FREE2024"}}}}};
}

void BackendState::persistTo(const QString& filePath) {
    _filePath = filePath;
    commit();
}

// Without a file path the state lives in memory only and this does nothing.
void BackendState::commit() const {
    if (_filePath.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target in commit(), so an interrupted
    // write leaves the previous file whole.
    QSaveFile file(_filePath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(json::dumpIndented(toJson(), 2));
        file.commit();
    }
}

qint64 BackendState::now() {
    return QDateTime::currentSecsSinceEpoch();
}

bool BackendState::isActive(const Account& account) const {
    // The comparison is strict: in the very second the subscription ends, the account is already
    // inactive.
    return account.subscriptionUntil && *account.subscriptionUntil > now();
}

Account* BackendState::account(const QString& email) {
    const auto found = accounts.find(email);
    return found == accounts.end() ? nullptr : &found->second;
}

// Expects an address already trimmed and lower-cased, as validEmail returns it. upsertAccount
// stores under that form, and any other spelling would make the last line add a second, blank
// account.
Account& BackendState::ensureAccount(const QString& email) {
    if (Account* existing = account(email))
        return *existing;
    upsertAccount(Json{{"email", json::str(email)}});
    return accounts[email];
}

Account* BackendState::accountByReferralCode(const QString& code) {
    for (auto& [email, account] : accounts) {
        if (account.referralCode.compare(code, Qt::CaseInsensitive) == 0)
            return &account;
    }
    return nullptr;
}

// Creates or updates an account and returns its normalised e-mail, or none when the input is not
// an object or names no e-mail.
std::optional<QString> BackendState::upsertAccount(const Json& changes) {
    if (!changes.is_object())
        return std::nullopt;
    const QString email = textField(changes, "email").trimmed().toLower();
    if (email.isEmpty())
        return std::nullopt;
    // Fields that are not given keep their values.
    Json object = changes;
    if (const Account* existing = account(email)) {
        object = accountJson(*existing);
        // The stored end date would win over days_left in the parsing below, so it is dropped
        // first. Thus {"days_left": 0} sets the end to now and makes the account inactive at once.
        // If the changes give both fields, the loop puts subscription_until back and it wins.
        if (changes.contains("days_left"))
            object.erase("subscription_until");
        for (const auto& [key, value] : changes.items())
            object[key] = value;
    }
    Account parsed;
    parsed.email = email;
    parsed.deviceId = textField(object, "device_id");
    // An absolute end has priority; otherwise days_left 30 becomes now + 30 * 86400, that is now +
    // 2592000 seconds.
    if (const auto until = json::integerTruncated(object, "subscription_until"))
        parsed.subscriptionUntil = *until;
    else if (const auto daysLeft = json::integerTruncated(object, "days_left"))
        parsed.subscriptionUntil = now() + *daysLeft * SecondsPerDay;
    parsed.cancelAtPeriodEnd = jsonFlag(object, "cancel_at_period_end");
    parsed.isAdmin = jsonFlag(object, "is_admin");
    parsed.blocked = jsonFlag(object, "blocked");
    parsed.referralCode = textField(object, "referral_code");
    // Generated once: later updates find the code, like the UUID below, in the merged object and
    // keep it.
    if (parsed.referralCode.isEmpty())
        parsed.referralCode = secrets::referralCode();
    parsed.referredBy = textField(object, "referred_by");
    parsed.vlessUuid = textField(object, "vless_uuid");
    if (parsed.vlessUuid.isEmpty())
        parsed.vlessUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    parsed.bonusDaysEarned = intField(object, "bonus_days_earned", 0);
    for (const Json& entry : object.value("invited", Json::array()))
        parsed.invited.append({textField(entry, "email"), intField(entry, "inviter_days", 0)});
    accounts[email] = parsed;
    return email;
}

// A repeated call returns early, so a payment cannot grant its days twice. Pass the entry held in
// payments, not a copy, or the paid flag will not be saved.
void BackendState::markPaid(Payment& payment) {
    if (payment.paid)
        return;
    payment.paid = true;
    Account& payer = ensureAccount(payment.email);
    // Time is added to whichever is later, now or the current end, so paying early loses nothing:
    // with 10 days left, 30 + 15 more end 55 days from now. An expired or missing end starts from
    // now.
    const qint64 start = std::max(now(), payer.subscriptionUntil.value_or(0));
    payer.subscriptionUntil = start + (payment.days + payment.refereeBonusDays) * SecondsPerDay;
    payer.cancelAtPeriodEnd = false;
    if (!payment.referralCode.isEmpty()) {
        // Set on payment rather than on creation, so an abandoned payment does not use up the
        // account's one referral.
        payer.referredBy = payment.referralCode;
        Account* inviter = accountByReferralCode(payment.referralCode);
        // The inviter may be gone by now, or be the payer; in both cases the payer keeps the days
        // and no inviter bonus is given.
        if (inviter && inviter != &payer) {
            const int bonus = inviterBonusDays();
            inviter->subscriptionUntil =
                std::max(now(), inviter->subscriptionUntil.value_or(0)) + bonus * SecondsPerDay;
            inviter->bonusDaysEarned += bonus;
            inviter->invited.append({payer.email, bonus});
        }
    }
    // One commit at the end puts the payment, the payer and the inviter into the file together.
    commit();
}

int BackendState::days() const {
    return intField(publicInfo, "days", 30);
}
int BackendState::refereeBonusDays() const {
    return intField(publicInfo, "referral_referee_bonus_days", 15);
}
int BackendState::inviterBonusDays() const {
    return intField(publicInfo, "referral_inviter_bonus_days", 15);
}

namespace secrets {

// 32 bytes give 43 characters once the padding is left off, and the URL alphabet avoids '+' and
// '/'.
QString token() {
    return QString::fromLatin1(
        randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// 18 is a multiple of 3, so the 24 characters need no '=' padding, but '+' and '/' can occur.
QString statusToken() {
    return QString::fromLatin1(randomBytes(18).toBase64());
}

QString contractId() {
    return QStringLiteral("c_") + QString::fromLatin1(randomBytes(8).toHex());
}

QString referralCode() {
    // I, O, 0 and 1 are left out because they are easily confused when a code is copied by hand;
    // 32 characters remain.
    static const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString code;
    for (int i = 0; i < 8; ++i)
        code += alphabet.at(QRandomGenerator::system()->bounded(static_cast<int>(alphabet.size())));
    return code;
}

QString redacted(const QString& secret) {
    return secret.left(6) + QStringLiteral("…");
}

} // namespace secrets
