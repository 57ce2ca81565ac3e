// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/NoteTextEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTexture>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtQuick/private/qquickflickable_p.h>
#include <QtQuick/private/qquicktextcontrol_p.h>
#include <QtQuick/private/qquicktextcontrol_p_p.h>
#include <QtQuick/private/qquicktextdocument_p.h>
#include <QtQuick/private/qquicktextedit_p_p.h>
#include <climits>
#include <cmath>

namespace tavrin {

namespace {

// Drawn ahead above and below the viewport, so that scrolling a little
// repaints nothing: a quarter of the viewport, at least this many pixels.
// (Each change paints and uploads the whole area.)
constexpr qreal kLeastMargin = 100;

QTextDocument* documentOf(QQuickTextEdit* edit) {
    return QQuickTextEditPrivate::get(edit)->document;
}

// The paragraph at height y of the document (the layout's hit test goes through every
// paragraph above it).
QTextBlock blockAt(QTextDocument* document, qreal y) {
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    int low = 0;
    int high = document->blockCount() - 1;
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (layout->blockBoundingRect(document->findBlockByNumber(middle)).top() <= y)
            low = middle;
        else
            high = middle - 1;
    }
    return document->findBlockByNumber(low);
}

// The scene graph's side: the painted part of the text as a texture, the cursor over it.
class ViewNode : public QSGNode {
public:
    ~ViewNode() override { delete texture; }
    QSGImageNode* text = nullptr;
    QSGTexture* texture = nullptr;
    QSGRectangleNode* cursor = nullptr;
};

} // namespace

bool NoteTextEdit::Drawn::operator==(const Drawn& other) const {
    return area == other.area && contentGeneration == other.contentGeneration &&
           selectionStart == other.selectionStart && selectionEnd == other.selectionEnd &&
           color == other.color && selectionColor == other.selectionColor &&
           selectedTextColor == other.selectedTextColor && offset == other.offset &&
           devicePixelRatio == other.devicePixelRatio;
}

NoteTextEdit::NoteTextEdit(QQuickItem* parent)
    : QQuickTextEdit(parent) {
    watchDocument();
}

NoteTextEdit::~NoteTextEdit() {
    for (const QMetaObject::Connection& watch : qAsConst(m_ancestorWatches))
        disconnect(watch);
}

void NoteTextEdit::componentComplete() {
    QQuickTextEdit::componentComplete();
    watchAncestors();
}

void NoteTextEdit::watchDocument() {
    for (const QMetaObject::Connection& watch : qAsConst(m_documentWatches))
        disconnect(watch);
    m_documentWatches.clear();
    QTextDocument* document = documentOf(this);
    // Whatever changes the text, its formats (a highlighter, an input method's
    // preedit) or its layout (width, font, tab stops, wrapping) is painted
    // again, where the layout says it changed.
    m_documentWatches << connect(document, &QTextDocument::contentsChange, this,
                                 [this] { changedIn(QRectF()); });
    m_documentWatches << connect(document, &QTextDocument::documentLayoutChanged, this,
                                 &NoteTextEdit::watchDocument);
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    m_documentWatches << connect(layout, &QAbstractTextDocumentLayout::update, this,
                                 &NoteTextEdit::changedIn);
    m_documentWatches << connect(
        layout, &QAbstractTextDocumentLayout::updateBlock, this,
        [this, layout](const QTextBlock& block) { changedIn(layout->blockBoundingRect(block)); });
    // Only the item's size: the viewport is looked at again.
    m_documentWatches << connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this,
                                 [this] { update(); });
    changedIn(QRectF(0, 0, INT_MAX, INT_MAX));
}

void NoteTextEdit::changedIn(const QRectF& documentRect) {
    ++m_contentGeneration;
    m_changedRect |= documentRect;
    update();
}

// The viewport moves with every ancestor (a Flickable's content item as it
// scrolls) and with the window's size.
void NoteTextEdit::watchAncestors() {
    for (const QMetaObject::Connection& watch : qAsConst(m_ancestorWatches))
        disconnect(watch);
    m_ancestorWatches.clear();
    for (QQuickItem* item = parentItem(); item; item = item->parentItem()) {
        for (auto moved : {&QQuickItem::xChanged, &QQuickItem::yChanged, &QQuickItem::widthChanged,
                           &QQuickItem::heightChanged, &QQuickItem::visibleChanged})
            m_ancestorWatches << connect(item, moved, this, &NoteTextEdit::viewportMoved);
        m_ancestorWatches << connect(item, &QQuickItem::parentChanged, this,
                                     &NoteTextEdit::watchAncestors);
        m_ancestorWatches << connect(item, &QQuickItem::clipChanged, this,
                                     &NoteTextEdit::viewportMoved);
    }
    if (QQuickWindow* win = window()) {
        m_ancestorWatches << connect(win, &QWindow::widthChanged, this,
                                     &NoteTextEdit::viewportMoved);
        m_ancestorWatches << connect(win, &QWindow::heightChanged, this,
                                     &NoteTextEdit::viewportMoved);
    }
    viewportMoved();
}

void NoteTextEdit::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickTextEdit::itemChange(change, value);
    if (change == ItemParentHasChanged || change == ItemSceneChange)
        watchAncestors();
}

// Nothing is painted here, only looked at in the next frame: whether the
// painted area still covers the viewport, and the texture's pixel alignment.
void NoteTextEdit::viewportMoved() {
    update();
}

QRectF NoteTextEdit::viewport() const {
    QQuickWindow* win = window();
    if (!win || !isVisible())
        return QRectF();
    QRectF visible =
        boundingRect().intersected(mapRectFromScene(QRectF(0, 0, win->width(), win->height())));
    for (QQuickItem* item = parentItem(); item; item = item->parentItem()) {
        if (!item->isVisible())
            return QRectF();
        if (item->clip() || qobject_cast<QQuickFlickable*>(item))
            visible = visible.intersected(mapRectFromItem(item, item->boundingRect()));
    }
    return visible.isEmpty() ? QRectF() : visible;
}

QRectF NoteTextEdit::areaToDraw(const QRectF& visible) const {
    if (visible.isEmpty())
        return QRectF();
    const qreal margin = std::max(kLeastMargin, visible.height() / 4);
    const QRectF area = visible.adjusted(-margin, -margin, margin, margin)
                            .intersected(boundingRect())
                            .toAlignedRect();
    return area.isEmpty() ? QRectF() : area;
}

QPointF NoteTextEdit::textOffset() const {
    const auto* d = QQuickTextEditPrivate::get(const_cast<NoteTextEdit*>(this));
    return QPointF(d->xoff, d->yoff);
}

bool NoteTextEdit::cursorBlinkOn() const {
    QQuickTextControl* control =
        QQuickTextEditPrivate::get(const_cast<NoteTextEdit*>(this))->control;
    return static_cast<QQuickTextControlPrivate*>(QObjectPrivate::get(control))->cursorOn;
}

// The stock item resets every paragraph's font caches here, for the nodes it
// builds on the render thread; this one resets those of the paragraphs it paints.
void NoteTextEdit::updatePolish() {}

void NoteTextEdit::paint(const Drawn& wanted, QRectF part) {
    const QSize pixels = (wanted.area.size() * wanted.devicePixelRatio).toSize();
    if (pixels.isEmpty()) {
        m_imageChanged = !m_image.isNull();
        m_image = QImage();
        return;
    }
    const bool whole = m_image.size() != pixels || part == wanted.area;
    if (whole) {
        part = wanted.area;
        m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_image.setDevicePixelRatio(wanted.devicePixelRatio);
        m_image.fill(Qt::transparent);
    }
    part = part.intersected(wanted.area);
    if (part.isEmpty())
        return;
    ++m_paintCount;
    m_imageChanged = true;

    QTextDocument* document = documentOf(this);
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    QAbstractTextDocumentLayout::PaintContext context;
    // In the document's coordinates.
    context.clip = part.translated(-wanted.offset);
    context.palette.setColor(QPalette::Text, wanted.color);
    if (wanted.selectionStart != wanted.selectionEnd) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(document);
        selection.cursor.setPosition(wanted.selectionStart);
        selection.cursor.setPosition(wanted.selectionEnd, QTextCursor::KeepAnchor);
        selection.format.setBackground(wanted.selectionColor);
        selection.format.setForeground(wanted.selectedTextColor);
        context.selections << selection;
    }
    {
        QPainter painter(&m_image);
        if (!whole) {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(part.translated(-wanted.area.topLeft()), Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        painter.translate(wanted.offset - wanted.area.topLeft());
        painter.setClipRect(context.clip);
        layout->draw(&painter, context);
    }

    // The paragraphs painted here, on the render thread, looked up fonts in its
    // cache: let the main thread look them up again in its own.
    const QTextBlock end = blockAt(document, context.clip.bottom()).next();
    for (QTextBlock block = blockAt(document, context.clip.top()); block.isValid() && block != end;
         block = block.next()) {
        if (QTextLayout* blockLayout = block.layout())
            blockLayout->engine()->resetFontEngineCache();
    }
}

QSGNode* NoteTextEdit::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    QQuickWindow* win = window();
    auto* root = static_cast<ViewNode*>(oldNode);
    if (!root) {
        // A first frame, or the scene graph let the nodes go (another window, a hidden one):
        // the texture is made again.
        root = new ViewNode;
        m_drawn = Drawn();
    }

    // Painted again only when something it shows changed, or scrolling left the painted area.
    const QRectF visible = viewport();
    Drawn wanted;
    wanted.area =
        !visible.isEmpty() && m_drawn.area.contains(visible) ? m_drawn.area : areaToDraw(visible);
    wanted.contentGeneration = m_contentGeneration;
    if (selectionStart() != selectionEnd()) {
        wanted.selectionStart = selectionStart();
        wanted.selectionEnd = selectionEnd();
    }
    wanted.color = color();
    wanted.selectionColor = selectionColor();
    wanted.selectedTextColor = selectedTextColor();
    wanted.offset = textOffset();
    wanted.devicePixelRatio = win ? win->effectiveDevicePixelRatio() : 1.0;
    if (!(wanted == m_drawn)) {
        Drawn sameText = wanted;
        sameText.contentGeneration = m_drawn.contentGeneration;
        if (sameText == m_drawn && m_changedRect.isValid()) {
            // Only the text changed (typing): where the layout says it did.
            paint(wanted, m_changedRect.translated(wanted.offset));
        } else {
            // While painting the whole anyway, the area is centred on the viewport again.
            wanted.area = areaToDraw(visible);
            paint(wanted, wanted.area);
        }
        m_drawn = wanted;
    }
    m_changedRect = QRectF();

    if (m_imageChanged) {
        m_imageChanged = false;
        QSGTexture* old = root->texture;
        root->texture = m_image.isNull() ? nullptr : win->createTextureFromImage(m_image);
        if (!root->texture && root->text) {
            root->removeChildNode(root->text);
            delete root->text;
            root->text = nullptr;
        } else if (root->texture && !root->text) {
            // With its texture before it joins the scene graph.
            root->text = win->createImageNode();
            root->text->setTexture(root->texture);
            root->text->setFiltering(QSGTexture::Nearest);
            root->prependChildNode(root->text);
        } else if (root->text) {
            root->text->setTexture(root->texture);
        }
        delete old;
    }
    if (root->text) {
        // On whole device pixels, where the texture's pixels show as painted.
        const qreal ratio = m_drawn.devicePixelRatio;
        const QPointF device = mapToScene(m_drawn.area.topLeft()) * ratio;
        const QPointF shift =
            (QPointF(std::round(device.x()), std::round(device.y())) - device) / ratio;
        root->text->setRect(QRectF(m_drawn.area.topLeft() + shift, QSizeF(m_image.size()) / ratio));
    }

    // The cursor as the stock item shows it: not read-only, cursorVisible and in
    // the visible phase of its blinking, unless a delegate draws it.
    m_cursorDrawn = !isReadOnly() && isCursorVisible() && !cursorDelegate() && cursorBlinkOn();
    if (m_cursorDrawn) {
        if (!root->cursor) {
            root->cursor = win->createRectangleNode();
            root->appendChildNode(root->cursor);
        }
        root->cursor->setRect(cursorRectangle());
        root->cursor->setColor(color());
    } else if (root->cursor) {
        root->removeChildNode(root->cursor);
        delete root->cursor;
        root->cursor = nullptr;
    }
    return root;
}

} // namespace tavrin
