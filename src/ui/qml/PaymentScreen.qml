import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VpnLindra.L10n
import VpnLindra

// The payment page: the price and an optional friend's code; once the payment is made, its page
// as a QR code and a button that opens it in the browser, and the check whether it has gone
// through. The client flow gives `api` and `email` and handles `paid` and `back`.
AppScaffold {
    id: screen

    property ApiHandle api: null
    property string email: ""
    readonly property PaymentScreenState state: payment

    // The payment has gone through; the e-mail may sign in.
    signal paid()
    // The back button.
    signal back()

    objectName: "paymentScreen"

    PaymentScreenState {
        id: payment

        objectName: "paymentState"
        api: screen.api
        email: screen.email
        onPaid: screen.paid()
        onBackRequested: screen.back()
        onSnackRequested: (text, durationMs) => snackBar.show(text, durationMs)
    }
    Component.onDestruction: payment.dispose()

    SnackBar {
        id: snackBar
    }

    Flickable {
        id: page

        objectName: "paymentScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.pagePadding
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column

            // Centred at every width, as the sign-in screen's column is.
            x: Math.round((page.width - width) / 2)
            y: Theme.pagePadding
            width: Math.min(page.width - 2 * Theme.pagePadding, Theme.sheetMaxWidth)
            spacing: Theme.spacingLarge

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                AbstractButton {
                    id: backButton

                    objectName: "paymentBack"
                    implicitWidth: Theme.controlHeight
                    implicitHeight: Theme.controlHeight
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: Texts.strings.back
                    onClicked: payment.goBack()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    Keys.onEscapePressed: clicked()

                    contentItem: AppIcon {
                        name: "back_arrow"
                        color: Theme.textPrimary
                    }
                    background: Rectangle {
                        radius: width / 2
                        color: backButton.down ? Theme.pressedOverlay : Theme.none

                        FocusRing {
                            shown: backButton.visualFocus
                            controlRadius: width / 2
                        }
                    }
                }
                Text {
                    objectName: "paymentTitle"
                    Layout.fillWidth: true
                    text: Texts.strings.payTitle
                    color: Theme.textPrimary
                    font.pixelSize: Theme.fontHeadline
                    font.bold: true
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            Text {
                objectName: "paymentEmail"
                Layout.fillWidth: true
                text: screen.email
                textFormat: Text.PlainText
                color: Theme.textDim
                font.pixelSize: Theme.fontBody
                elide: Text.ElideRight
            }

            // The form, until a payment has been made.
            GlassCard {
                objectName: "paymentForm"
                Layout.fillWidth: true
                visible: !payment.created

                ColumnLayout {
                    width: parent.width
                    spacing: Theme.spacingMedium

                    Text {
                        objectName: "paymentPriceLine"
                        Layout.fillWidth: true
                        text: LocaleController.priceLine(LocaleController.language, payment.priceText, 30)
                        // The price is the backend's, as it came.
                        textFormat: Text.PlainText
                        color: Theme.brandGreen
                        font.pixelSize: Theme.fontDisplay
                        font.bold: true
                        wrapMode: Text.WordWrap
                    }
                    Text {
                        objectName: "paymentOnePlan"
                        Layout.fillWidth: true
                        text: Texts.strings.tariffOnePlan
                        color: Theme.textSecondary
                        font.pixelSize: Theme.fontSmall
                        wrapMode: Text.WordWrap
                    }
                    Text {
                        objectName: "paymentCodeLabel"
                        Layout.fillWidth: true
                        Layout.topMargin: Theme.spacingSmall
                        text: Texts.strings.referralCodeHint
                        color: Theme.textPrimary
                        font.pixelSize: Theme.fontBody
                        wrapMode: Text.WordWrap
                    }
                    AppTextField {
                        objectName: "paymentCode"
                        Layout.fillWidth: true
                        text: payment.code
                        placeholderText: "ABCD1234"
                        inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText
                        font.letterSpacing: 3
                        Accessible.name: Texts.strings.referralCodeHint
                        onTextEdited: payment.code = text
                        onAccepted: payment.continuePay()
                    }
                    Text {
                        objectName: "paymentBonusHint"
                        Layout.fillWidth: true
                        text: LocaleController.referralBonusHint(LocaleController.language, payment.totalReferralDays,
                                                                 payment.priceText)
                        textFormat: Text.PlainText
                        color: Theme.textDim
                        font.pixelSize: Theme.fontSmall
                        wrapMode: Text.WordWrap
                    }
                    LiveText {
                        objectName: "paymentFormError"
                        Layout.fillWidth: true
                        visible: payment.hasError
                        text: payment.error
                        color: Theme.warning
                        font.pixelSize: Theme.fontBody
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                    }
                    PrimaryButton {
                        objectName: "paymentContinue"
                        Layout.fillWidth: true
                        text: Texts.strings.continuePay
                        busy: payment.busy
                        onClicked: payment.continuePay()
                    }
                }
            }

            // The payment part, once a payment has been made: the first that applies.
            AppBusyIndicator {
                objectName: "paymentProgress"
                Layout.alignment: Qt.AlignHCenter
                visible: payment.created && payment.busy
                running: visible
            }
            ColumnLayout {
                objectName: "paymentFailure"
                Layout.fillWidth: true
                spacing: Theme.spacingMedium
                visible: payment.created && !payment.busy && payment.hasError

                LiveText {
                    objectName: "paymentError"
                    Layout.fillWidth: true
                    text: payment.error
                    color: Theme.warning
                    font.pixelSize: Theme.fontBody
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }
                PrimaryButton {
                    objectName: "paymentRetry"
                    Layout.fillWidth: true
                    text: Texts.strings.retry
                    onClicked: payment.retry()
                }
            }
            GlassCard {
                objectName: "paymentLink"
                Layout.fillWidth: true
                visible: payment.created && !payment.busy && !payment.hasError && payment.hasPaymentUrl

                ColumnLayout {
                    width: parent.width
                    spacing: Theme.spacingMedium

                    QrCode {
                        objectName: "paymentQr"
                        Layout.alignment: Qt.AlignHCenter
                        text: payment.paymentUrl
                        codeSize: 200
                        margin: 14
                        radius: Theme.radiusTile
                        moduleColor: Theme.qrModule
                        tileColor: Theme.qrTile
                        Accessible.role: Accessible.Graphic
                        Accessible.name: payment.paymentUrl
                    }
                    PrimaryButton {
                        objectName: "paymentOpen"
                        Layout.fillWidth: true
                        text: Texts.strings.openPayment
                        iconName: "browser"
                        onClicked: payment.openPayment()
                        onVisibleChanged: {
                            if (visible) {
                                forceActiveFocus(Qt.TabFocusReason)
                            }
                        }
                    }
                    OutlinedButton {
                        objectName: "paymentCheck"
                        Layout.fillWidth: true
                        text: Texts.strings.iPaid
                        onClicked: payment.checkNow()
                    }
                }
            }
            LiveText {
                objectName: "paymentNoUrl"
                Layout.fillWidth: true
                visible: payment.created && !payment.busy && !payment.hasError && !payment.hasPaymentUrl
                text: Texts.strings.noPaymentUrl
                color: Theme.warning
                font.pixelSize: Theme.fontBody
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
        }
    }
}
