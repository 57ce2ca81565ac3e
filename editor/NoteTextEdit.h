// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QRectF>
#include <QtQuick/private/qquicktextedit_p.h>

namespace tavrin {

// The editor: Qt Quick's TextEdit, which keeps typing, selection, input
// methods, undo and the clipboard, drawn so that what a change costs follows
// what shows, not the length of the note. The stock item keeps scene-graph
// nodes for every paragraph and the renderer goes over all of them at each
// change (hundreds of milliseconds a keystroke in a long note); this one
// paints only the part of the document in the viewport, plus a margin above
// and below, through the document's own layout (formats, highlights, input
// method text and the selection included) into one texture, and draws the
// cursor as a rectangle over it, so that a blink repaints nothing. The
// document stays fully laid out.
//
// Relies on Qt 5.15's private QQuickTextEditPrivate (the text's offset in the
// item) and QQuickTextControlPrivate (the blinking cursor's phase); the tests
// pin both.
class NoteTextEdit : public QQuickTextEdit {
    Q_OBJECT

public:
    explicit NoteTextEdit(QQuickItem* parent = nullptr);
    ~NoteTextEdit() override;

    // The part of the item that can show: its bounds within the window and
    // within every ancestor that clips or scrolls, in item coordinates.
    QRectF viewport() const;

    // What the last frame drew, for the tests: the area painted (item
    // coordinates; empty when nothing), how many times it was painted, whether
    // the cursor showed, and the text's offset in the item.
    QRectF drawnArea() const { return m_drawn.area; }
    int paintCount() const { return m_paintCount; }
    bool cursorDrawn() const { return m_cursorDrawn; }
    QPointF textOffset() const;
    // Whether the cursor is in the visible phase of its blinking.
    bool cursorBlinkOn() const;

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void componentComplete() override;

private:
    // What the texture holds; painted again when any of it differs.
    struct Drawn {
        QRectF area;
        quint64 contentGeneration = 0;
        int selectionStart = -1;
        int selectionEnd = -1;
        QColor color, selectionColor, selectedTextColor;
        QPointF offset;
        qreal devicePixelRatio = 0;
        bool operator==(const Drawn& other) const;
    };

    void watchDocument();
    void watchAncestors();
    // The document changed within `documentRect` (its coordinates; none: where, the layout tells).
    void changedIn(const QRectF& documentRect);
    void viewportMoved();
    QRectF areaToDraw(const QRectF& viewport) const;
    // Paints `part` (item coordinates) of the wanted area, or the whole when the image is new.
    void paint(const Drawn& wanted, QRectF part);

    QList<QMetaObject::Connection> m_ancestorWatches;
    QList<QMetaObject::Connection> m_documentWatches;
    quint64 m_contentGeneration = 1;
    // Where the document changed since the last frame, in its coordinates.
    QRectF m_changedRect;
    Drawn m_drawn;
    QImage m_image;
    bool m_imageChanged = false;
    int m_paintCount = 0;
    bool m_cursorDrawn = false;
};

} // namespace tavrin
