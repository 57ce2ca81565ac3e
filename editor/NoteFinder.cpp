// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/NoteFinder.h"

#include "editor/NoteDocument.h"

#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextDocument>
#include <algorithm>

namespace tavrin {

namespace {

// Which highlighting a block last got; blocks that come into view with an
// older one are highlighted again.
struct HighlightMark : QTextBlockUserData {
    quint64 generation = 0;
};

bool startsBefore(const TextMatch& match, int position) {
    return match.start < position;
}

} // namespace

// Colours the matches of a block as it is laid out: a format of the layout,
// never a change of the text.
class MatchHighlighter : public QSyntaxHighlighter {
public:
    MatchHighlighter(NoteFinder* finder, QTextDocument* document)
        : QSyntaxHighlighter(document)
        , m_finder(finder) {
        m_format.setBackground(QColor(0xff, 0xe0, 0x82));
    }

    quint64 generation() const { return m_generation; }
    void nextGeneration() { ++m_generation; }

    bool isCurrent(const QTextBlock& block) const {
        const auto* mark = static_cast<HighlightMark*>(block.userData());
        return mark && mark->generation == m_generation;
    }

protected:
    void highlightBlock(const QString& text) override {
        const QTextBlock block = currentBlock();
        auto* mark = static_cast<HighlightMark*>(currentBlockUserData());
        if (!mark) {
            mark = new HighlightMark;
            setCurrentBlockUserData(mark);
        }
        mark->generation = m_generation;
        const int blockStart = block.position();
        const int blockEnd = blockStart + text.size();
        NoteDocument* note = m_finder->noteDocument();
        if (!note)
            return;
        for (const TextMatch& match : m_finder->matchesInDocumentRange(blockStart, blockEnd)) {
            const int start = std::max(note->documentPosition(match.start), blockStart);
            const int end = std::min(note->documentPosition(match.end()), blockEnd);
            if (end > start)
                setFormat(start - blockStart, end - start, m_format);
        }
    }

private:
    NoteFinder* m_finder;
    QTextCharFormat m_format;
    quint64 m_generation = 1;
};

NoteFinder::NoteFinder(QObject* parent)
    : QObject(parent) {
    m_pool.setMaxThreadCount(4);
    m_researchAfterEdit.setSingleShot(true);
    m_researchAfterEdit.setInterval(300);
    connect(&m_researchAfterEdit, &QTimer::timeout, this, [this] { restart(false); });
    m_watchdog.setSingleShot(true);
    m_watchdog.setInterval(kSearchBudgetMs + 1000);
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        cancelJob();
        m_searching = false;
        setMessage(tr("搜索用时过长，已停止"), true);
        setResultsChanged();
    });
}

NoteFinder::~NoteFinder() {
    cancelJob();
    m_pool.waitForDone();
}

QTextDocument* NoteFinder::document() const {
    return m_noteDocument ? m_noteDocument->document() : nullptr;
}

void NoteFinder::setNoteDocument(NoteDocument* document) {
    if (m_noteDocument == document)
        return;
    if (m_noteDocument)
        disconnect(m_noteDocument, nullptr, this, nullptr);
    delete m_highlighter;
    m_highlighter = nullptr;
    m_noteDocument = document;
    if (m_noteDocument) {
        connect(m_noteDocument, &NoteDocument::noteChanged, this, &NoteFinder::onNoteChanged);
        connect(m_noteDocument, &NoteDocument::textDocumentChanged, this, [this] {
            delete m_highlighter;
            m_highlighter = nullptr;
            refreshHighlights();
        });
    }
    emit noteDocumentChanged();
    restart(false);
}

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
        refreshHighlights();
    }
}

int NoteFinder::matchCount() const {
    if (!m_complete)
        return m_searching ? -1 : 0;
    return m_matches.size();
}

void NoteFinder::cancelJob() {
    ++m_generation;
    if (m_cancel)
        m_cancel->store(true);
    m_cancel.reset();
    m_watchdog.stop();
}

void NoteFinder::searchFrom(int documentPosition) {
    m_searchFrom = m_noteDocument ? m_noteDocument->notePosition(documentPosition) : 0;
    m_pendingStep = Step::None;
    setMessage(QString(), false);
    restart(true);
}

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
        refreshHighlights();
        return;
    }
    m_searching = true;
    setResultsChanged();

    const quint64 generation = m_generation;
    m_cancel = std::make_shared<std::atomic_bool>(false);
    const std::shared_ptr<std::atomic_bool> cancel = m_cancel;
    const QString text = m_noteDocument->text();
    const SearchQuery query = m_query;
    const int from = std::clamp(m_searchFrom, 0, int(text.size()));
    const bool findFirst = choose;
    m_watchdog.start();
    m_pool.start([this, generation, cancel, text, query, from, findFirst] {
        // Compiled here again: each thread has a pattern of its own.
        const TextSearcher search(query);
        if (findFirst) {
            std::optional<TextMatch> first = search.findFrom(text, from);
            if (!first && from > 0 && !cancel->load())
                first = search.findFrom(text, 0);
            if (cancel->load())
                return;
            QMetaObject::invokeMethod(
                this,
                [this, generation, match = first.value_or(TextMatch{}), found = bool(first)] {
                    onFirstMatch(generation, match, found);
                },
                Qt::QueuedConnection);
        }
        TextSearcher::AllMatches all = search.findAll(text, cancel.get(), kSearchBudgetMs);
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
    if (!m_query.pattern.isEmpty())
        m_researchAfterEdit.start();
    setResultsChanged();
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
    if (step == Step::Next) {
        const auto it = std::lower_bound(m_matches.cbegin(), m_matches.cend(), std::max(end, start + 1),
                                         startsBefore);
        if (it == m_matches.cend())
            choose(0, true);
        else
            choose(int(it - m_matches.cbegin()), false);
    } else {
        const auto it = std::lower_bound(m_matches.cbegin(), m_matches.cend(), start, startsBefore);
        if (it == m_matches.cbegin())
            choose(m_matches.size() - 1, true);
        else
            choose(int(it - m_matches.cbegin()) - 1, false);
    }
}

void NoteFinder::choose(int index, bool wrapped) {
    m_current = index;
    const TextMatch match = m_matches[index];
    setMessage(wrapped ? (index == 0 ? tr("已从头继续查找") : tr("已从末尾继续查找")) : QString(),
               false);
    setResultsChanged();
    emit matchChosen(m_noteDocument->documentPosition(match.start),
                     m_noteDocument->documentPosition(match.end()));
}

void NoteFinder::replaceCurrent(const QString& replacement, int selectionStart, int selectionEnd) {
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
    if (!m_noteDocument->replace({{selected.start, selected.length, replaced}}))
        return;
    // On to the next match after what was put in; what it put in is not searched.
    const int after = m_noteDocument->documentPosition(selected.start + replaced.size());
    step(Step::Next, after, after);
}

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
    m_pool.start([this, generation, cancel, text, query, replacement] {
        const TextSearcher search(query);
        ReplaceAllResult result = tavrin::replaceAll(text, search, replacement, cancel.get(), kSearchBudgetMs);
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
                m_noteDocument->replace(edits);
                setMessage(tr("已替换 %1 处").arg(count), false);
                restart(false);
            },
            Qt::QueuedConnection);
    });
}

void NoteFinder::setMessage(const QString& message, bool warns) {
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
    auto it = std::lower_bound(m_matches.cbegin(), m_matches.cend(), noteStart,
                               [](const TextMatch& match, int position) { return match.end() <= position; });
    for (; it != m_matches.cend() && it->start < noteEnd; ++it)
        found.append(*it);
    return found;
}

void NoteFinder::setVisibleRange(int firstPosition, int lastPosition) {
    m_visibleFirst = std::min(firstPosition, lastPosition);
    m_visibleLast = std::max(firstPosition, lastPosition);
    QTextDocument* doc = document();
    if (!m_highlighter || !doc)
        return;
    QTextBlock block = doc->findBlock(m_visibleFirst);
    const QTextBlock last = doc->findBlock(m_visibleLast);
    for (; block.isValid(); block = block.next()) {
        if (!m_highlighter->isCurrent(block))
            m_highlighter->rehighlightBlock(block);
        if (block == last)
            break;
    }
}

void NoteFinder::refreshHighlights() {
    QTextDocument* doc = document();
    if (!doc)
        return;
    if (!m_highlighter) {
        if (m_matches.isEmpty())
            return;
        m_highlighter = new MatchHighlighter(this, doc);
    }
    m_highlighter->nextGeneration();
    setVisibleRange(m_visibleFirst, m_visibleLast);
}

} // namespace tavrin
