// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/NoteFinder.h"

#include "editor/NoteDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

namespace tavrin {

namespace {

// Which highlighting a block last got; blocks that come into view with an
// older one are highlighted again.
struct HighlightMark : QTextBlockUserData {
    quint64 generation = 0;
};

// Blocks without user data read as generation 0, the same as never highlighted, so once any
// highlighting has happened setVisibleRange treats them as behind and highlights them.
quint64 markOf(const QTextBlock& block) {
    const auto* mark = static_cast<HighlightMark*>(block.userData());
    return mark ? mark->generation : 0;
}

// Comparator for std::lower_bound over m_matches, which must be sorted by start: it finds the
// first match starting at or after the position. E.g. starts {3, 10, 20} and position 10 give
// index 1.
bool startsBefore(const TextMatch& match, int position) {
    return match.start < position;
}

} // namespace

NoteFinder::NoteFinder(QObject* parent)
    : QObject(parent) {
    m_pool.setMaxThreadCount(4);
    // Each note change restarts this timer through onNoteChanged, so a run of keystrokes costs one
    // search, 300 ms after the last. restart(false) keeps the current match when it still matches.
    m_researchAfterEdit.setSingleShot(true);
    m_researchAfterEdit.setInterval(300);
    connect(&m_researchAfterEdit, &QTimer::timeout, this, [this] { restart(false); });
    m_watchdog.setSingleShot(true);
    // The watchdog fires a second after the thread's own budget, so it only catches a search that
    // never answers; one that merely runs out of budget reports TimedOut through onAllMatches
    // first.
    m_watchdog.setInterval(kSearchBudgetMs + 1000);
    m_matchFormat.setBackground(QColor(0xff, 0xe0, 0x82));
    // Highlights in view follow edits once the event loop is back, once for many changes.
    m_rehighlight.setSingleShot(true);
    m_rehighlight.setInterval(0);
    connect(&m_rehighlight, &QTimer::timeout, this, &NoteFinder::refreshHighlights);
    // cancelJob bumps the generation, so a late answer from that thread is ignored. m_complete is
    // left as it was, so with m_searching false and no complete result matchCount reads 0.
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        cancelJob();
        m_searching = false;
        setMessage(tr("搜索用时过长，已停止"), true);
        setResultsChanged();
    });
}

// Budgets below 1 ms are raised to 1. A search already running keeps its old budget, since restart
// copies m_budgetMs into the job.
void NoteFinder::setSearchBudgetMs(int budgetMs) {
    m_budgetMs = std::max(1, budgetMs);
    m_watchdog.setInterval(m_budgetMs + 1000);
}

// Cancelling first lets running searches stop early; waiting keeps the worker lambdas, which
// capture this, from outliving the object.
NoteFinder::~NoteFinder() {
    cancelJob();
    m_pool.waitForDone();
}

QTextDocument* NoteFinder::document() const {
    return m_noteDocument ? m_noteDocument->document() : nullptr;
}

// Block marks from the old document mean nothing for the new one, so the highlight generation
// drops to 0 and a search runs that chooses no match.
void NoteFinder::setNoteDocument(NoteDocument* document) {
    if (m_noteDocument == document)
        return;
    if (m_noteDocument)
        disconnect(m_noteDocument, nullptr, this, nullptr);
    m_noteDocument = document;
    m_highlightGeneration = 0;
    if (m_noteDocument) {
        connect(m_noteDocument, &NoteDocument::noteChanged, this, &NoteFinder::onNoteChanged);
        connect(m_noteDocument, &NoteDocument::textDocumentChanged, this,
                [this] { m_highlightGeneration = 0; });
    }
    emit noteDocumentChanged();
    restart(false);
}

// The query setters only store and notify; none of them starts a search itself.
void NoteFinder::setPattern(const QString& pattern) {
    if (m_query.pattern == pattern)
        return;
    m_query.pattern = pattern;
    emit queryChanged();
}

void NoteFinder::setCaseSensitive(bool on) {
    if (m_query.caseSensitive == on)
        return;
    m_query.caseSensitive = on;
    emit queryChanged();
}

void NoteFinder::setWholeWords(bool on) {
    if (m_query.wholeWords == on)
        return;
    m_query.wholeWords = on;
    emit queryChanged();
}

void NoteFinder::setRegularExpression(bool on) {
    if (m_query.regularExpression == on)
        return;
    m_query.regularExpression = on;
    emit queryChanged();
}

// Closing drops all results, messages and highlights; opening does nothing here, so the caller's
// next search fills the results.
void NoteFinder::setActive(bool active) {
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    if (!m_active) {
        cancelJob();
        m_matches.clear();
        m_complete = false;
        m_searching = false;
        m_current = -1;
        setMessage(QString(), false);
        setResultsChanged();
        clearHighlights();
    }
}

void NoteFinder::clearHighlights() {
    // Stopping a pending rehighlight keeps it from setting highlights again after the clear.
    m_rehighlight.stop();
    QTextDocument* doc = document();
    if (!doc || m_highlightGeneration == 0)
        return;
    // Only blocks once in view carry a highlight; one pass finds them.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        // A block with mark 0 was never highlighted, and an empty format list has nothing to
        // clear; markContentsDirty makes the editor lay out and repaint only that block.
        if (markOf(block) != 0 && layout && !layout->formats().isEmpty()) {
            layout->clearFormats();
            doc->markContentsDirty(block.position(), block.length());
        }
    }
    m_highlightGeneration = 0;
}

int NoteFinder::matchCount() const {
    // -1 while a search runs without a complete result, 0 when idle without one.
    if (!m_complete)
        return m_searching ? -1 : 0;
    return m_matches.size();
}

void NoteFinder::cancelJob() {
    // The generation is bumped first, so every answer already queued by the old job is stale even
    // if posted before the flag was set; the flag only lets the thread stop early. The thread
    // holds its own shared_ptr, so resetting this one leaves the flag alive for it.
    ++m_generation;
    if (m_cancel)
        m_cancel->store(true);
    m_cancel.reset();
    m_watchdog.stop();
}

void NoteFinder::searchFrom(int documentPosition) {
    // The cursor comes in document positions, while m_searchFrom and the matches are note
    // positions. A pending step is dropped because this search chooses its own match.
    m_searchFrom = m_noteDocument ? m_noteDocument->notePosition(documentPosition) : 0;
    m_pendingStep = Step::None;
    setMessage(QString(), false);
    restart(true);
}

// With choose true the thread posts a first match before the full list, so the editor can jump to
// it before a long note is fully searched.
void NoteFinder::restart(bool choose) {
    cancelJob();
    m_researchAfterEdit.stop();
    m_choose = choose;
    const TextSearcher searcher(m_query);
    m_error = searcher.errorText();
    if (choose || !searcher.isValid() || searcher.isEmpty() || !m_active) {
        // A new query: the old matches mean nothing for it.
        m_matches.clear();
        m_complete = false;
        m_current = -1;
    }
    if (!m_active || !m_noteDocument || searcher.isEmpty() || !searcher.isValid()) {
        m_searching = false;
        setResultsChanged();
        // With the matches cleared, refreshHighlights sets the blocks in view to no ranges, which
        // removes old highlights there.
        refreshHighlights();
        return;
    }
    m_searching = true;
    setResultsChanged();

    const quint64 generation = m_generation;
    m_cancel = std::make_shared<std::atomic_bool>(false);
    const std::shared_ptr<std::atomic_bool> cancel = m_cancel;
    // The thread works on copies of the note and the query; later edits reach it only by
    // cancelling it through onNoteChanged.
    const QString text = m_noteDocument->text();
    const SearchQuery query = m_query;
    // m_searchFrom may be past the end after edits shortened the note; clamping keeps it within
    // the copy.
    const int from = std::clamp(m_searchFrom, 0, int(text.size()));
    const bool findFirst = choose;
    m_watchdog.start();
    const int budgetMs = m_budgetMs;
    m_pool.start([this, generation, cancel, text, query, from, findFirst, budgetMs] {
        // Compiled here again: each thread has a pattern of its own.
        const TextSearcher search(query);
        if (findFirst) {
            // E.g. from 50 in a note whose only match starts at 10: this finds nothing, the search
            // from 0 finds 10, and onFirstMatch reports the wrap because 10 is before
            // m_searchFrom.
            std::optional<TextMatch> first = search.findFrom(text, from);
            if (!first && from > 0 && !cancel->load())
                first = search.findFrom(text, 0);
            if (cancel->load())
                return;
            // Posted to the GUI thread with the generation the job started under, so onFirstMatch
            // ignores it once a newer search has begun.
            QMetaObject::invokeMethod(
                this,
                [this, generation, match = first.value_or(TextMatch{}), found = bool(first)] {
                    onFirstMatch(generation, match, found);
                },
                Qt::QueuedConnection);
        }
        // The full search runs even after a first match, so the count and the index follow; a
        // timeout still posts what was found, and only cancellation posts nothing.
        TextSearcher::AllMatches all = search.findAll(text, cancel.get(), budgetMs);
        if (all.outcome == TextSearcher::Outcome::Cancelled)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, generation, matches = std::move(all.matches), outcome = int(all.outcome)] {
                onAllMatches(generation, matches, outcome);
            },
            Qt::QueuedConnection);
    });
}

void NoteFinder::onFirstMatch(quint64 generation, TextMatch match, bool found) {
    if (generation != m_generation || !found || !m_noteDocument)
        return;
    // m_matches holds only this match with m_complete false, the state onAllMatches recognises to
    // keep it current once its index is known; until then m_current is -1.
    m_choose = false;
    m_current = -1;
    // Its index is known once every match is.
    m_matches = {match};
    emit matchChosen(m_noteDocument->documentPosition(match.start),
                     m_noteDocument->documentPosition(match.end()));
    if (match.start < m_searchFrom)
        setMessage(tr("已从头继续查找"), false);
}

void NoteFinder::onAllMatches(quint64 generation, QVector<TextMatch> matches, int outcome) {
    // An answer from an older job is dropped.
    if (generation != m_generation)
        return;
    m_watchdog.stop();
    m_cancel.reset();
    // The current match stays current when it is still one.
    TextMatch current;
    bool hasCurrent = false;
    if (m_current >= 0 && m_current < m_matches.size()) {
        current = m_matches[m_current];
        hasCurrent = true;
    } else if (m_matches.size() == 1 && !m_complete) {
        current = m_matches.constFirst(); // the first match, chosen already
        hasCurrent = true;
    }
    m_matches = std::move(matches);
    m_complete = true;
    m_searching = false;
    m_current = -1;
    if (hasCurrent) {
        const auto it =
            std::lower_bound(m_matches.cbegin(), m_matches.cend(), current.start, startsBefore);
        // E.g. current {start 40, length 3} and new starts {12, 40, 77}: lower_bound lands on
        // index 1, which equals it, so 1 becomes current; a match at 40 of length 5 would leave
        // none current.
        if (it != m_matches.cend() && *it == current)
            m_current = int(it - m_matches.cbegin());
    }
    if (m_choose && !m_matches.isEmpty()) {
        // No first match came (the note has none after the cursor): the first of the note.
        m_choose = false;
        choose(0, true);
    }
    if (TextSearcher::Outcome(outcome) == TextSearcher::Outcome::TimedOut)
        setMessage(tr("搜索用时过长，已停止"), true);
    setResultsChanged();
    refreshHighlights();
    // A step asked for while the search ran is taken now against the complete list.
    if (m_pendingStep != Step::None) {
        const Step pending = m_pendingStep;
        m_pendingStep = Step::None;
        step(pending, m_pendingStart, m_pendingEnd);
    }
}

void NoteFinder::onNoteChanged(int position, int removed, int added) {
    if (!m_active)
        return;
    // Matches the change touched go; those after it move with the text.
    const int shift = added - removed;
    // A match ending at or after the change's start and starting at or before its end is dropped;
    // e.g. a change at 10 removing 2 and adding 5 drops a match starting at 12 and moves one at 20
    // to 23.
    const int changeEnd = position + removed;
    int current = m_current;
    QVector<TextMatch> kept;
    kept.reserve(m_matches.size());
    for (int i = 0; i < m_matches.size(); ++i) {
        TextMatch match = m_matches[i];
        if (match.end() < position) {
            kept.append(match);
        } else if (match.start > changeEnd) {
            match.start += shift;
            kept.append(match);
        } else {
            if (i == m_current)
                current = -1;
            continue;
        }
        if (i == m_current)
            current = kept.size() - 1;
    }
    m_matches = std::move(kept);
    m_current = current;
    if (m_searching) {
        // What is being searched is no longer the note: search again.
        const bool choose = m_choose;
        cancelJob();
        m_choose = choose;
    }
    // Until the timer fires, the shifted matches stay in use and m_complete keeps its value.
    if (!m_query.pattern.isEmpty())
        m_researchAfterEdit.start();
    setResultsChanged();
    // Highlights are redone only when some were set, once the event loop is back.
    if (m_highlightGeneration > 0)
        m_rehighlight.start();
}

void NoteFinder::findNext(int selectionStart, int selectionEnd) {
    step(Step::Next, selectionStart, selectionEnd);
}

void NoteFinder::findPrevious(int selectionStart, int selectionEnd) {
    step(Step::Previous, selectionStart, selectionEnd);
}

void NoteFinder::step(Step step, int selectionStart, int selectionEnd) {
    if (!m_noteDocument || !m_active)
        return;
    // Without a complete list the step is kept only while a search is running or scheduled to run;
    // otherwise it is dropped.
    if (!m_complete) {
        // The step is taken once the matches are known.
        if (m_searching || m_researchAfterEdit.isActive()) {
            m_pendingStep = step;
            m_pendingStart = selectionStart;
            m_pendingEnd = selectionEnd;
        }
        return;
    }
    if (m_matches.isEmpty())
        return;
    const int start = m_noteDocument->notePosition(selectionStart);
    const int end = m_noteDocument->notePosition(selectionEnd);
    // Next searches from the selection's end, or one past its start when the selection is empty,
    // so a match starting at the selection's start is passed over; e.g. selection [40,43) over a
    // match at 40 searches from 43. Past the last match it wraps to index 0.
    if (step == Step::Next) {
        const auto it = std::lower_bound(m_matches.cbegin(), m_matches.cend(),
                                         std::max(end, start + 1), startsBefore);
        if (it == m_matches.cend())
            choose(0, true);
        else
            choose(int(it - m_matches.cbegin()), false);
    } else {
        // Previous takes the last match starting before the selection's start, wrapping to the
        // last match when none does.
        const auto it = std::lower_bound(m_matches.cbegin(), m_matches.cend(), start, startsBefore);
        if (it == m_matches.cbegin())
            choose(m_matches.size() - 1, true);
        else
            choose(int(it - m_matches.cbegin()) - 1, false);
    }
}

void NoteFinder::choose(int index, bool wrapped) {
    // index must be valid in m_matches; every caller checks the list is not empty. A wrap to index
    // 0 gets the message for the start, any other wrap the message for the end.
    m_current = index;
    const TextMatch match = m_matches[index];
    setMessage(wrapped ? (index == 0 ? tr("已从头继续查找") : tr("已从末尾继续查找")) : QString(),
               false);
    setResultsChanged();
    emit matchChosen(m_noteDocument->documentPosition(match.start),
                     m_noteDocument->documentPosition(match.end()));
}

void NoteFinder::replaceCurrent(const QString& replacement, int selectionStart, int selectionEnd) {
    // The selection counts as a match only when one has the same start and length; otherwise this
    // only steps to the next match.
    if (!m_noteDocument || !m_active || !m_complete)
        return;
    const QString& text = m_noteDocument->text();
    const TextMatch selected{m_noteDocument->notePosition(selectionStart),
                             m_noteDocument->notePosition(selectionEnd) -
                                 m_noteDocument->notePosition(selectionStart)};
    const auto it =
        std::lower_bound(m_matches.cbegin(), m_matches.cend(), selected.start, startsBefore);
    if (it == m_matches.cend() || !(*it == selected)) {
        step(Step::Next, selectionStart, selectionEnd);
        return;
    }
    const TextSearcher searcher(m_query);
    const QString replaced = searcher.replacementFor(text, selected, replacement);
    // replace emits noteChanged at once, so onNoteChanged has already dropped the replaced match
    // and scheduled a search again before the step below.
    if (!m_noteDocument->replace({{selected.start, selected.length, replaced}}))
        return;
    // On to the next match after what was put in; what it put in is not searched.
    const int after = m_noteDocument->documentPosition(selected.start + replaced.size());
    step(Step::Next, after, after);
}

// The matches and their edits are worked out on a thread; the GUI thread applies them only when no
// newer job started and the search finished within budget, so the note never gets part of a
// replacement.
void NoteFinder::replaceAll(const QString& replacement) {
    if (!m_noteDocument || !m_active)
        return;
    const TextSearcher check(m_query);
    if (check.isEmpty() || !check.isValid())
        return;
    cancelJob();
    m_searching = true;
    setResultsChanged();
    const quint64 generation = m_generation;
    m_cancel = std::make_shared<std::atomic_bool>(false);
    const std::shared_ptr<std::atomic_bool> cancel = m_cancel;
    const QString text = m_noteDocument->text();
    const SearchQuery query = m_query;
    m_watchdog.start();
    const int budgetMs = m_budgetMs;
    m_pool.start([this, generation, cancel, text, query, replacement, budgetMs] {
        const TextSearcher search(query);
        ReplaceAllResult result =
            tavrin::replaceAll(text, search, replacement, cancel.get(), budgetMs);
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, generation, edits = std::move(result.edits), complete = result.complete] {
                if (generation != m_generation)
                    return;
                m_watchdog.stop();
                m_cancel.reset();
                m_searching = false;
                if (!complete) {
                    setMessage(tr("搜索用时过长，已停止"), true);
                    setResultsChanged();
                    return;
                }
                // Counted before the change: the change itself searches again.
                const int count = edits.size();
                // One call is one undo step; its noteChanged starts the timer for searching again,
                // which restart then stops before searching the new note at once.
                m_noteDocument->replace(edits);
                setMessage(tr("已替换 %1 处").arg(count), false);
                restart(false);
            },
            Qt::QueuedConnection);
    });
}

void NoteFinder::setMessage(const QString& message, bool warns) {
    // Only a real change notifies.
    if (m_message == message && m_messageWarns == warns)
        return;
    m_message = message;
    m_messageWarns = warns;
    emit messageChanged();
}

void NoteFinder::setResultsChanged() {
    emit resultsChanged();
}

QVector<TextMatch> NoteFinder::matchesInDocumentRange(int start, int end) const {
    QVector<TextMatch> found;
    if (!m_noteDocument || m_matches.isEmpty())
        return found;
    const int noteStart = m_noteDocument->notePosition(start);
    const int noteEnd = m_noteDocument->notePosition(end);
    // Matches never overlap, so their ends ascend with their starts.
    auto it = std::lower_bound(
        m_matches.cbegin(), m_matches.cend(), noteStart,
        [](const TextMatch& match, int position) { return match.end() <= position; });
    for (; it != m_matches.cend() && it->start < noteEnd; ++it)
        found.append(*it);
    return found;
}

void NoteFinder::setVisibleRange(int firstPosition, int lastPosition) {
    // Positions may come in either order. Only blocks from the first to the last in view are
    // looked at, and only those whose mark is behind the current generation are highlighted again.
    m_visibleFirst = std::min(firstPosition, lastPosition);
    m_visibleLast = std::max(firstPosition, lastPosition);
    QTextDocument* doc = document();
    // Nothing was ever highlighted: nothing to bring up to date.
    if (!doc || m_highlightGeneration == 0)
        return;
    QTextBlock block = doc->findBlock(m_visibleFirst);
    const QTextBlock last = doc->findBlock(m_visibleLast);
    // The blocks whose highlights changed are reported once, together: each
    // report sets the editor redrawing.
    int dirtyFrom = -1;
    int dirtyTo = -1;
    for (; block.isValid(); block = block.next()) {
        // highlight() marks the block even when its formats end up unchanged, so it is not worked
        // out again on the next scroll.
        if (markOf(block) != m_highlightGeneration && highlight(block)) {
            if (dirtyFrom < 0)
                dirtyFrom = block.position();
            dirtyTo = block.position() + block.length();
        }
        if (block == last)
            break;
    }
    if (dirtyFrom >= 0)
        doc->markContentsDirty(dirtyFrom, dirtyTo - dirtyFrom);
}

void NoteFinder::setVisibleArea(qreal top, qreal bottom) {
    QTextDocument* doc = document();
    if (!doc)
        return;
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    // Binary search for the last block whose top is at or above y; e.g. tops 0, 20, 40 and y 25
    // give block 1, and a y above every block gives block 0.
    const auto blockAt = [&](qreal y) {
        int low = 0;
        int high = doc->blockCount() - 1;
        while (low < high) {
            const int mid = low + (high - low + 1) / 2;
            if (layout->blockBoundingRect(doc->findBlockByNumber(mid)).top() <= y)
                low = mid;
            else
                high = mid - 1;
        }
        return doc->findBlockByNumber(low);
    };
    const QTextBlock first = blockAt(top);
    const QTextBlock last = blockAt(bottom);
    // The last position is the end of the bottom block's text, before its separator.
    setVisibleRange(first.position(), last.position() + last.length() - 1);
}

bool NoteFinder::highlight(QTextBlock block) {
    auto* mark = static_cast<HighlightMark*>(block.userData());
    if (!mark) {
        mark = new HighlightMark;
        block.setUserData(mark);
    }
    mark->generation = m_highlightGeneration;
    const int blockStart = block.position();
    const int blockEnd = blockStart + block.length() - 1;
    QVector<QTextLayout::FormatRange> ranges;
    // Matches go back to document positions and are clipped to the block, so a match across blocks
    // gets a range in each; ranges count from the block's start.
    for (const TextMatch& match : matchesInDocumentRange(blockStart, blockEnd)) {
        const int start = std::max(m_noteDocument->documentPosition(match.start), blockStart);
        const int end = std::min(m_noteDocument->documentPosition(match.end()), blockEnd);
        if (end > start)
            ranges.append({start - blockStart, end - start, m_matchFormat});
    }
    QTextLayout* layout = block.layout();
    // Unchanged formats return false, so setVisibleRange does not mark the block dirty.
    if (!layout || layout->formats() == ranges)
        return false;
    // A format of the layout, as a syntax highlighter sets it: the text stays as it is.
    layout->setFormats(ranges);
    return true;
}

void NoteFinder::refreshHighlights() {
    m_rehighlight.stop();
    if (!document())
        return;
    // Nothing to show and nothing shown: no work.
    if (m_highlightGeneration == 0 && (m_matches.isEmpty() || !m_active))
        return;
    // A new generation puts every block in view behind, so setVisibleRange highlights them again;
    // blocks out of view keep their older mark and are brought up to date as they come into view.
    ++m_highlightGeneration;
    setVisibleRange(m_visibleFirst, m_visibleLast);
}

} // namespace tavrin
