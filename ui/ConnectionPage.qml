// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick 2.15
import QtQuick.Controls 2.15
import Tavrin 1.0

// The connection screen: the maker's logo and name, the version, the address
// box with the search button, the remembered (or found) phones under it, the
// two buttons and the copyright line. Tab goes through the address field and
// the buttons in reading order, the order in which they stand here; Down and
// Up in the field move through the phones listed, Enter connects to the one
// marked, Shift+Delete forgets it.
Item {
    id: page
    property string versionName
    // The maker's logo; empty for none (a build without the update check).
    property url logoSource
    // False in a build without the update check: no update button.
    property bool updateCheckAvailable: true
    // The address as remembered; the field starts with it.
    property string rememberedAddress
    readonly property alias addressText: ipInput.text
    readonly property alias addressField: ipInput
    property color borderColor: "#dddddd"
    // Why this screen shows (phone unreachable, no note, note refused); empty: nothing to say.
    property string reasonText

    // The phones that served a note (KnownPhones) and the search (PhoneFinder).
    property var knownPhones
    property var finder
    // The phones listed under the field: those found when the search offers a
    // choice, else the remembered ones.
    readonly property bool showsFound: finder !== undefined && finder !== null
                                       && finder.outcome === PhoneFinder.Several
    readonly property var listedPhones: showsFound ? finder.foundPhones
                                                   : (knownPhones ? knownPhones.phones : [])
    // The listed phone marked from the keyboard; -1: none.
    property int markedIndex: -1
    onListedPhonesChanged: markedIndex = -1

    signal addressEdited(string text, bool valid)
    // A listed phone was picked: the same as typing its address.
    signal addressChosen(string address)
    signal shortcutsRequested()
    signal updateCheckRequested()

    Image {
        id: logo
        objectName: "logo"
        width: 100
        height: 100
        x: (parent.width - width) / 2
        y: parent.height / 2 - height * 2
        fillMode: Image.PreserveAspectFit
        // The bundled logo stands in when the maker's cannot be fetched.
        readonly property url bundledSource: "qrc:/logo.png"
        property bool remoteFailed: false
        source: remoteFailed || logoSource.toString() === "" ? bundledSource : logoSource
        onStatusChanged: {
            if (status === Image.Error && String(source) !== String(bundledSource))
                remoteFailed = true
        }
        Accessible.role: Accessible.Graphic
        Accessible.name: qsTr("Tavrin 标志")
    }

    Label {
        id: tvName
        objectName: "tvName"
        x: (parent.width - width) / 2
        y: logo.y + logo.height + 10
        font.pixelSize: 18
        text: qsTr("Tavrin")
    }

    Label {
        id: tvVersion
        objectName: "tvVersion"
        x: (parent.width - width) / 2
        y: logo.y + logo.height + 40
        font.pixelSize: 14
        color: "#888888"
        //: %1 is the version number, e.g. 1.0.6.
        text: qsTr("V:%1").arg(versionName)
    }

    Label {
        id: tvBottom
        objectName: "tvBottom"
        x: (parent.width - width) / 2
        y: parent.height - 40
        font.pixelSize: 14
        color: "#cccccc"
        text: qsTr("Copyright © 2026 Tavrin. All rights reserved.")
    }

    Rectangle {
        id: ipLayout
        objectName: "ipLayout"
        width: 240
        height: 30
        x: (parent.width - width) / 2
        y: (parent.height - height) / 2
        radius: 2
        border.width: 2
        border.color: borderColor

        TextField {
            id: ipInput
            objectName: "ipInput"
            anchors.fill: parent
            background: null
            leftPadding: 5
            rightPadding: 5
            horizontalAlignment: TextInput.AlignHCenter
            verticalAlignment: TextInput.AlignVCenter
            font.pixelSize: 14
            cursorVisible: true
            selectByMouse: true
            placeholderText: qsTr("长按便签的扫码按钮获取IP地址")
            Accessible.role: Accessible.EditableText
            Accessible.name: qsTr("手机的IP地址")
            Accessible.description: qsTr("长按便签APP的扫码按钮即可看到手机的IP地址，然后在这里输入")
            text: rememberedAddress
            validator: AddressValidator {
                id: addressValidator
                objectName: "addressValidator"
            }
            onTextChanged: addressEdited(text, addressValidator.isValidIP(text))
            // Typing takes over from the search and from the phone marked.
            onTextEdited: {
                markedIndex = -1
                if (finder) {
                    finder.stop()
                    finder.dismiss()
                }
            }
            Keys.onDownPressed: markedIndex = Math.min(markedIndex + 1, listedPhones.length - 1)
            Keys.onUpPressed: markedIndex = Math.max(markedIndex - 1, -1)
            Keys.onEscapePressed: function(event) {
                event.accepted = markedIndex >= 0
                markedIndex = -1
            }
            // Shift+Delete forgets the remembered phone marked.
            Keys.onDeletePressed: function(event) {
                event.accepted = (event.modifiers & Qt.ShiftModifier) && !showsFound
                                 && markedIndex >= 0 && markedIndex < listedPhones.length
                if (event.accepted)
                    knownPhones.remove(listedPhones[markedIndex].address)
            }
            Keys.onReturnPressed: function(event) { chooseMarked(event) }
            Keys.onEnterPressed: function(event) { chooseMarked(event) }
        }
    }

    function chooseMarked(event) {
        event.accepted = markedIndex >= 0 && markedIndex < listedPhones.length
        if (event.accepted)
            addressChosen(listedPhones[markedIndex].address)
    }

    RoundButton {
        id: btnFindPhone
        objectName: "btnFindPhone"
        readonly property bool searching: finder ? finder.running : false
        x: ipLayout.x + ipLayout.width + 6
        y: ipLayout.y + (ipLayout.height - height) / 2
        height: 32
        radius: 2
        font.pixelSize: 13
        text: searching ? qsTr("停止查找") : qsTr("查找手机")
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.description: searching ? qsTr("停止在局域网中查找手机")
                                          : qsTr("在局域网中查找开着便签服务的手机")
        onClicked: {
            markedIndex = -1
            if (searching)
                finder.stop()
            else
                finder.search()
        }
    }

    Label {
        id: tvReason
        objectName: "tvReason"
        width: Math.min(parent.width - 20, 320)
        x: (parent.width - width) / 2
        y: ipLayout.y + ipLayout.height + 8
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        color: "#b3261e"
        visible: reasonText !== ""
        text: reasonText
    }

    // The search's progress, or what it came to.
    Label {
        id: tvSearch
        objectName: "tvSearch"
        width: Math.min(parent.width - 20, 320)
        x: (parent.width - width) / 2
        y: tvReason.visible ? tvReason.y + tvReason.height + 6 : ipLayout.y + ipLayout.height + 8
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        color: "#555555"
        visible: text !== ""
        text: {
            if (!finder)
                return ""
            if (finder.running)
                return finder.scopeText !== "" ? finder.progressText + "\n" + finder.scopeText
                                               : finder.progressText
            // What a wider network left out is said once more with the outcome.
            return finder.outcome === PhoneFinder.NoneFound && finder.scopeText !== ""
                    ? finder.messageText + "\n" + finder.scopeText : finder.messageText
        }
    }

    ListView {
        id: phoneList
        objectName: "phoneList"
        width: Math.min(parent.width - 20, 340)
        x: (parent.width - width) / 2
        y: tvSearch.visible ? tvSearch.y + tvSearch.height + 6
                            : tvReason.visible ? tvReason.y + tvReason.height + 6
                                               : ipLayout.y + ipLayout.height + 8
        // Down to the buttons below; the list scrolls when longer.
        height: Math.max(0, Math.min(contentHeight, btnShortcut.y - 8 - y))
        clip: true
        interactive: contentHeight > height
        visible: count > 0 && height > 0
        model: listedPhones
        currentIndex: markedIndex
        ScrollIndicator.vertical: ScrollIndicator {}
        onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
        Accessible.role: Accessible.List
        Accessible.name: showsFound ? qsTr("找到的手机") : qsTr("记住的手机")

        delegate: Rectangle {
            id: phoneRow
            objectName: "phoneRow" + index
            width: phoneList.width
            height: 32
            radius: 2
            color: index === markedIndex ? "#dbe9f6" : rowArea.containsMouse ? "#f0f0f0" : "#ffffff"
            opacity: 0.95
            Accessible.role: Accessible.ListItem
            Accessible.name: rowTitle.text + " " + rowDetail.text

            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: addressChosen(modelData.address)
            }

            Label {
                id: rowTitle
                x: 8
                y: 2
                font.pixelSize: 14
                font.bold: true
                text: modelData.address
            }

            Label {
                id: rowWhen
                anchors.right: forgetButton.visible ? forgetButton.left : parent.right
                anchors.rightMargin: 6
                y: 3
                font.pixelSize: 11
                color: "#888888"
                //: When a remembered phone last answered: %1 is a date and time.
                text: showsFound ? "" : modelData.lastAnsweredText !== ""
                                        ? qsTr("上次应答 %1").arg(modelData.lastAnsweredText) : ""
            }

            Label {
                id: rowDetail
                x: 8
                y: 17
                width: (forgetButton.visible ? forgetButton.x : parent.width) - x - 6
                elide: Text.ElideRight
                font.pixelSize: 11
                color: "#666666"
                text: showsFound ? modelData.stateText : modelData.firstLine
            }

            ToolButton {
                id: forgetButton
                objectName: "forget" + index
                visible: !showsFound
                width: 28
                height: 28
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                focusPolicy: Qt.NoFocus
                text: "\u2715"
                font.pixelSize: 12
                Accessible.role: Accessible.Button
                //: Removes a remembered phone from the list: %1 is its address.
                Accessible.name: qsTr("忘记 %1").arg(modelData.address)
                ToolTip.visible: hovered
                ToolTip.text: qsTr("从列表中删除")
                onClicked: knownPhones.remove(modelData.address)
            }
        }
    }

    RoundButton {
        id: btnShortcut
        objectName: "btnShortcut"
        width: 160
        x: (parent.width - width) / 2
        // Alone, it takes the update button's place, next to the copyright line.
        y: parent.height - height * (updateCheckAvailable ? 4.5 : 3)
        radius: 2
        text: qsTr("快捷键说明")
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.description: qsTr("显示全部键盘快捷键")
        onClicked: shortcutsRequested()
    }

    RoundButton {
        id: btnCheckUpdate
        objectName: "btnCheckUpdate"
        width: 160
        x: (parent.width - width) / 2
        y: parent.height - height * 3
        radius: 2
        visible: updateCheckAvailable
        text: qsTr("检查更新")
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.description: qsTr("在官网上查找新版本")
        onClicked: updateCheckRequested()
    }
}
