#pragma once

#include "common/json.h"

#include <QList>
#include <QSet>
#include <QString>

#include <map>
#include <optional>

struct InvitedFriend {
    QString email;
    int inviterDays = 0;
};

struct Account {
    QString email;
    QString deviceId;                        // the device the account is bound to; empty: none yet
    std::optional<qint64> subscriptionUntil; // seconds since 1970-01-01 UTC
    bool cancelAtPeriodEnd = false;
    bool isAdmin = false;
    bool blocked = false;
    QString referralCode;
    QString referredBy; // the code of the friend whose invitation a paid payment used
    QString vlessUuid;
    int bonusDaysEarned = 0;
    QList<InvitedFriend> invited;
};

struct Session {
    QString email;
    QString deviceId;
};

struct Payment {
    QString contractId;
    QString statusToken;
    QString email;
    QString referralCode; // a friend's code accepted at creation; empty: none
    int days = 0;
    int refereeBonusDays = 0;
    bool paid = false;
};

// Everything the backend remembers: accounts by e-mail, sessions by token, payments by contract
// id, and the public information. Optionally kept in a JSON file that is replaced on each change.
// (Reported because the JSON library's destructor allocates while it takes nested values apart; an
// allocation failure there ends the process, which is the library's own choice.)
// NOLINTNEXTLINE(bugprone-exception-escape)
class BackendState {
public:
    // Accounts from a seed document ({"public_info": {...}, "accounts": [...]}) or from a state
    // file (the same, plus "sessions", "revoked_tokens" and "payments"). An account may give
    // "days_left" instead of "subscription_until". Returns a description of a problem, or "".
    QString load(const Json& document);
    Json toJson() const;
    static Json builtInSeed();

    // Keeps the state in this file from now on, and writes it now.
    void persistTo(const QString& filePath);
    // Called after every change.
    void commit() const;

    static qint64 now();
    bool isActive(const Account& account) const;

    Account* account(const QString& email);
    Account& ensureAccount(const QString& email);
    Account* accountByReferralCode(const QString& code);
    // Adds an account from its JSON form, or changes the fields given for an existing one;
    // returns its e-mail, or none when the object has no usable "email".
    std::optional<QString> upsertAccount(const Json& changes);

    // Marks a payment paid (once): extends the payer's subscription by the paid and bonus days and
    // credits the inviting friend, then commits.
    void markPaid(Payment& payment);

    // Public information figures, with their defaults when the document lacks them.
    int days() const;
    int refereeBonusDays() const;
    int inviterBonusDays() const;

    Json publicInfo;
    std::map<QString, Account> accounts;
    std::map<QString, Session> sessions;
    QSet<QString> revokedTokens;
    std::map<QString, Payment> payments;

private:
    QString _filePath;
};

// Random texts from the system's secure generator.
namespace secrets {
QString token();                         // 43 characters, URL-safe
QString statusToken();                   // 24 characters of standard Base64, may hold "+" and "/"
QString contractId();                    // "c_" + 16 hexadecimal digits
QString referralCode();                  // 8 capital letters and digits
QString redacted(const QString& secret); // the first 6 characters and "…", for logs
} // namespace secrets
