import QtQuick
import QtQuick.Layouts
import VpnLindra.L10n

// The body of the tariff sheet: the price box, the referral line (only when the total days with a
// friend's code are known), what the plan gives, and how payment works.
ColumnLayout {
    id: tariff

    property var days: 30
    property var priceRub: 90
    property bool hasReferralLine: false
    property var referralTotalDays: 0
    // The texts and the language of the moment the sheet opened (Sheets gives them); the body
    // keeps them when the language changes later.
    property var strings: Texts.strings
    property string language: LocaleController.language

    objectName: "tariffSheet"
    spacing: Theme.spacingLarge

    Rectangle {
        objectName: "tariffPriceBox"
        Layout.fillWidth: true
        implicitHeight: priceColumn.implicitHeight + 2 * Theme.spacingLarge
        radius: Theme.radiusCard
        color: Theme.priceBoxFill
        border.color: Theme.priceBoxBorder

        Column {
            id: priceColumn

            anchors.centerIn: parent
            width: parent.width - 2 * Theme.spacingLarge
            spacing: Theme.spacingTiny

            Text {
                objectName: "tariffPriceLine"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: LocaleController.priceLine(tariff.language, tariff.priceRub, tariff.days)
                color: Theme.brandGreen
                font.pixelSize: Theme.fontDisplay
                font.weight: Font.ExtraBold
                wrapMode: Text.WordWrap
            }
            Text {
                objectName: "tariffOnePlan"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: tariff.strings.tariffOnePlan
                color: Theme.textSecondary
                font.pixelSize: Theme.fontBody
                wrapMode: Text.WordWrap
            }
        }
    }
    SheetBullet {
        objectName: "tariffReferralLine"
        Layout.fillWidth: true
        visible: tariff.hasReferralLine
        iconName: "gift"
        text: LocaleController.tariffReferralLine(tariff.language, tariff.referralTotalDays, tariff.priceRub)
    }
    SheetBullet {
        objectName: "tariffInstant"
        Layout.fillWidth: true
        iconName: "lightning"
        text: tariff.strings.tariffInstant
    }
    SheetBullet {
        objectName: "tariffPrivate"
        Layout.fillWidth: true
        iconName: "padlock"
        text: tariff.strings.tariffPrivate
    }
    Text {
        objectName: "tariffPayHint"
        Layout.fillWidth: true
        text: tariff.strings.tariffPayHint
        color: Theme.textDim
        font.pixelSize: Theme.fontSmall
        wrapMode: Text.WordWrap
    }
}
