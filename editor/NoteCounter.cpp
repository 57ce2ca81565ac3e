// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/NoteCounter.h"

#include "editor/NoteDocument.h"

#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>

namespace tavrin {

NoteCounter::NoteCounter(QObject* parent)
    : QObject(parent) {
    m_showLater.setSingleShot(true);
    m_showLater.setInterval(kShowIntervalMs);
    connect(&m_showLater, &QTimer::timeout, this, &NoteCounter::show);
}

void NoteCounter::show() {
    // Stopped here because recountAll calls show directly, so a pending timer would otherwise fire
    // again for figures already shown.
    m_showLater.stop();
    if (m_shown == m_total)
        return;
    m_shown = m_total;
    emit countsChanged();
}

QTextDocument* NoteCounter::document() const {
    return m_noteDocument ? m_noteDocument->document() : nullptr;
}

void NoteCounter::setNoteDocument(NoteDocument* document) {
    if (m_noteDocument == document)
        return;
    // Dropping the old note's connections keeps its later textDocumentChanged from re-attaching
    // this counter.
    if (m_noteDocument)
        disconnect(m_noteDocument, nullptr, this, nullptr);
    m_noteDocument = document;
    if (m_noteDocument)
        connect(m_noteDocument, &NoteDocument::textDocumentChanged, this, &NoteCounter::attach);
    // Runs even for a null note, so the kept counts are cleared and shown as zero.
    attach();
    emit noteDocumentChanged();
}

void NoteCounter::attach() {
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document();
    if (m_document)
        connect(m_document, &QTextDocument::contentsChange, this, &NoteCounter::onContentsChange);
    recountAll();
}

void NoteCounter::recountAll() {
    m_blocks.clear();
    m_total = {};
    if (m_document) {
        m_blocks.reserve(size_t(m_document->blockCount()));
        for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
            m_blocks.push_back(countParagraph(block.text()));
            m_total += m_blocks.back();
        }
        m_revision = m_document->revision();
    }
    // Shown at once rather than after the interval, so a newly attached document's figures appear
    // without delay.
    show();
}

void NoteCounter::onContentsChange(int position, int removed, int added) {
    // A change of formats only (a highlight, a preedit) leaves the text as it was.
    if (removed == added && m_document->revision() == m_revision)
        return;
    m_revision = m_document->revision();
    const int blockCount = m_document->blockCount();
    // Paragraphs gained by the change; negative when paragraphs were joined.
    const int delta = blockCount - int(m_blocks.size());
    const int first = m_document->findBlock(position).blockNumber();
    const QTextBlock lastBlock = m_document->findBlock(position + added);
    const int lastNew = lastBlock.isValid() ? lastBlock.blockNumber() : blockCount - 1;
    // Pressing Enter inside paragraph 4 of 10 gives blockCount 11, delta 1, first 4, lastNew 5,
    // lastOld 4: old paragraph 4 became 4 and 5. Deleting the newline after paragraph 3 gives
    // first 3, lastNew 3, delta -1, lastOld 4.
    const int lastOld = lastNew - delta;
    // A range that does not fit the kept blocks falls back to counting the whole document.
    if (first < 0 || lastOld < first - 1 || lastOld >= int(m_blocks.size())) {
        recountAll();
        return;
    }
    // The paragraphs first..lastOld became first..lastNew.
    TextCounts before = m_total;
    for (int i = first; i <= lastOld; ++i)
        m_total -= m_blocks[size_t(i)];
    std::vector<TextCounts> counted;
    counted.reserve(size_t(lastNew - first + 1));
    QTextBlock block = m_document->findBlockByNumber(first);
    for (int i = first; i <= lastNew && block.isValid(); ++i, block = block.next()) {
        counted.push_back(countParagraph(block.text()));
        m_total += counted.back();
    }
    const auto from = m_blocks.begin() + first;
    // Overwrites the paragraphs both ranges share, then inserts the extra new ones or erases the
    // surplus old ones. In the Enter example common is 1 and one entry is inserted; in the join
    // example one entry is erased.
    const int common = std::min(int(counted.size()), lastOld - first + 1);
    std::copy(counted.begin(), counted.begin() + common, from);
    if (int(counted.size()) > common)
        m_blocks.insert(from + common, counted.begin() + common, counted.end());
    else
        m_blocks.erase(from + common, from + (lastOld - first + 1));
    // Not restarted while pending, so during typing the figures follow at most once per interval.
    if (!(before == m_total) && !m_showLater.isActive())
        m_showLater.start();
}

TextCounts NoteCounter::countsOf(int start, int end) const {
    TextCounts counts;
    if (!m_document || start >= end)
        return counts;
    const QTextBlock first = m_document->findBlock(start);
    const QTextBlock last = m_document->findBlock(end);
    if (!first.isValid())
        return counts;
    // Same paragraph, or an end past the last block: only a slice of the first paragraph is
    // counted.
    if (first == last || !last.isValid()) {
        const QString text = first.text();
        return countParagraph(QStringView(text).mid(start - first.position(), end - start));
    }
    const QString firstText = first.text();
    counts += countParagraph(QStringView(firstText).mid(start - first.position()));
    // Whole middle paragraphs come from the kept per-block counts, so these must match the current
    // document.
    for (int i = first.blockNumber() + 1; i < last.blockNumber(); ++i)
        counts += m_blocks[size_t(i)];
    const QString lastText = last.text();
    counts += countParagraph(QStringView(lastText).left(end - last.position()));
    return counts;
}

QVariantMap NoteCounter::selectionCounts(int start, int end) const {
    // Ordering the ends lets a selection made backwards give the same counts.
    const TextCounts counts = countsOf(std::min(start, end), std::max(start, end));
    return {{QStringLiteral("characters"), counts.characters},
            {QStringLiteral("words"), counts.words},
            {QStringLiteral("paragraphs"), counts.paragraphs}};
}

} // namespace tavrin
