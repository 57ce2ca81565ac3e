// SPDX-License-Identifier: GPL-3.0-or-later
// The link against a model of the phone, driven by random sequences of
// events: typing, deleting, pasting, moving the cursor, saving; the phone
// refusing, losing answers, stalling, dropping, coming back with the same
// text, with its own edit or with another note; Tavrin killed and started
// again from its journal. Whatever happened, once the phone is healthy again
// and a few heartbeats have passed, the phone holds the editor's text (or the
// conflict is offered with the local text), the line says in sync and the
// journal is empty.
//
// TAVRIN_TEST_SEED replays a run; TAVRIN_MODEL_SEQUENCES runs more sequences.
// A failing sequence is printed with its seed, shortened to the fewest events
// that still fail.

#include "link/NoteSync.h"
#include "link/PhoneLink.h"
#include "state/Attrs.h"
#include "support/FakeEditor.h"
#include "support/FakeTransport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>
#include <optional>

using tavrin::transport::Answer;
using tavrin::transport::Failure;

namespace {

const QString kAddress = QStringLiteral("127.0.0.1");

enum class Mode { Healthy, Refuses, LosesAnswers, Stalls, Down };

struct Event {
    enum Kind {
        Type,      // insert `text` at `a` (a fraction of the length, in thousandths)
        Delete,    // remove `b` characters at `a`
        Select,    // the cursor moves
        Save,      // Ctrl+S
        Beat,      // a heartbeat goes
        Serve,     // the phone answers what waits, as its mode says
        SetMode,   // the phone starts to misbehave (or heals): mode `a`, status `b`
        PhoneEdit, // while the link is down and knows it, the phone edits its copy
        OtherNote, // the phone opens note `a`
        Kill,      // Tavrin is killed and started again
    } kind;
    int a = 0;
    int b = 0;
    QString text;

    QString describe() const {
        switch (kind) {
        case Type: {
            QString shown = text;
            shown.replace(QLatin1String("\r"), QLatin1String("\\r"))
                .replace(QLatin1String("\n"), QLatin1String("\\n"))
                .replace(QChar(0x2028), QLatin1String("\\u2028"));
            return QStringLiteral("type \"%1\" at %2‰").arg(shown).arg(a);
        }
        case Delete:
            return QStringLiteral("delete %1 at %2‰").arg(b).arg(a);
        case Select:
            return QStringLiteral("select at %1‰").arg(a);
        case Save:
            return QStringLiteral("save");
        case Beat:
            return QStringLiteral("heartbeat");
        case Serve:
            return QStringLiteral("serve");
        case SetMode: {
            static const char* names[] = {"healthy", "refuses", "loses answers", "stalls", "down"};
            return QStringLiteral("phone %1%2")
                .arg(QLatin1String(names[a]))
                .arg(Mode(a) == Mode::Refuses ? QStringLiteral(" %1").arg(b) : QString());
        }
        case PhoneEdit:
            return QStringLiteral("phone edits");
        case OtherNote:
            return QStringLiteral("phone opens note %1").arg(a);
        case Kill:
            return QStringLiteral("kill and restart");
        }
        return {};
    }
};

QString describe(const QVector<Event>& events) {
    QStringList lines;
    for (int i = 0; i < events.size(); ++i)
        lines << QStringLiteral("  %1. %2").arg(i + 1).arg(events.at(i).describe());
    return lines.join(QLatin1Char('\n'));
}

QVector<Event> randomEvents(QRandomGenerator& random, int count) {
    static const QStringList pieces{QStringLiteral("a"),    QStringLiteral("bc"),
                                    QStringLiteral("字"),   QStringLiteral("\n"),
                                    QStringLiteral(" "),    QStringLiteral("段落\n第二行"),
                                    QStringLiteral("\r\n"), QString(QChar(0x2028))};
    QVector<Event> events;
    for (int i = 0; i < count; ++i) {
        const int roll = int(random.bounded(100));
        Event event{Event::Serve};
        if (roll < 25) {
            event = {Event::Type, int(random.bounded(1001)), 0,
                     pieces.at(int(random.bounded(pieces.size())))};
        } else if (roll < 28) {
            QString paste;
            for (int n = int(random.bounded(3, 12)); n > 0; --n)
                paste += pieces.at(int(random.bounded(pieces.size())));
            event = {Event::Type, int(random.bounded(1001)), 0, paste};
        } else if (roll < 36) {
            event = {Event::Delete, int(random.bounded(1001)), int(random.bounded(1, 6))};
        } else if (roll < 40) {
            event = {Event::Select, int(random.bounded(1001))};
        } else if (roll < 44) {
            event = {Event::Save};
        } else if (roll < 60) {
            event = {Event::Beat};
        } else if (roll < 80) {
            event = {Event::Serve};
        } else if (roll < 90) {
            const int mode = int(random.bounded(5));
            const int statuses[] = {400, 404, 409, 500, 503};
            event = {Event::SetMode, mode, statuses[random.bounded(5)]};
        } else if (roll < 94) {
            event = {Event::PhoneEdit};
        } else if (roll < 97) {
            event = {Event::OtherNote, int(random.bounded(1, 4))};
        } else {
            event = {Event::Kill};
        }
        events.append(event);
    }
    return events;
}

// One program run: the record, the link and the editor.
struct Tavrin {
    tavrin::Attrs attrs;
    tavrin::PhoneLink link;
    FakeEditor editor{&link, &attrs};

    Tavrin(FakeTransport* phone, const QString& journal) {
        link.setAttrs(&attrs);
        link.setTransport(phone);
        link.setJournalDirectory(journal);
        tavrin::link::Timings timings;
        timings.heartbeatIntervalMs = 24 * 3600 * 1000; // ticks only when told
        timings.journalDelayMs = 0;
        timings.pushRetryMinMs = 0; // the waits run out at the next turn of the event loop
        timings.pushRetryMaxMs = 0;
        link.setTimings(timings);
        link.updateIp(kAddress);
    }
};

class World {
public:
    explicit World(const QString& journal)
        : m_journal(journal) {
        m_notes.insert(1, QStringLiteral("第一段\r\nfirst line"));
        m_notes.insert(2, QStringLiteral("note two"));
        m_notes.insert(3, QString());
        m_tavrin = std::make_unique<Tavrin>(&m_phone, m_journal);
    }

    // Runs `events`, heals the phone and checks where everything stands;
    // the first fault found, or nothing.
    std::optional<QString> run(const QVector<Event>& events) {
        const bool trace = qEnvironmentVariableIsSet("TAVRIN_MODEL_TRACE");
        for (const Event& event : events) {
            apply(event);
            if (trace)
                qInfo().noquote() << event.describe() << "->" << t().editor.text()
                                  << "| phone:" << m_notes.value(m_open)
                                  << "| base:" << t().link.sync()->confirmedText()
                                  << t().link.syncStatus() << t().link.state();
            if (m_fault)
                return m_fault;
        }
        return settleAndCheck();
    }

    int requestCount() const { return m_phone.sent().size(); }

private:
    Tavrin& t() { return *m_tavrin; }

    void turn() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    void edit(const QString& text) {
        t().editor.assign(text);
        turn();
    }

    // The phone's edits are markers "[pN]" that typing leaves whole, so that
    // whether they survived can be told.
    static int outsideMarkers(const QString& text, int at) {
        const int open = text.lastIndexOf(QLatin1String("[p"), at - 1);
        const int close = open < 0 ? -1 : text.indexOf(QLatin1Char(']'), open);
        return open >= 0 && close >= at ? close + 1 : at;
    }

    void apply(const Event& event) {
        const QString text = t().editor.text();
        const int at = outsideMarkers(text, int(qint64(text.size()) * event.a / 1000));
        switch (event.kind) {
        case Event::Type:
            if (t().link.editable())
                edit(text.left(at) + event.text + text.mid(at));
            break;
        case Event::Delete:
            if (t().link.editable() && at < text.size() &&
                outsideMarkers(text, at + event.b) == at + event.b &&
                !text.mid(at, event.b).contains(QLatin1Char('[')))
                edit(text.left(at) + text.mid(at + event.b));
            break;
        case Event::Select:
            t().link.postSelection(at, at);
            break;
        case Event::Save:
            t().link.postToSaveNow();
            break;
        case Event::Beat:
            t().link.heartBeat();
            break;
        case Event::Serve:
            serve();
            break;
        case Event::SetMode:
            setMode(Mode(event.a), event.b);
            break;
        case Event::PhoneEdit:
            // (The phone's own edits reach a desktop only through a reload: while the
            // desktop still sees the note open, the protocol cannot tell it.)
            if (m_mode == Mode::Down && m_open != 0 &&
                t().link.state() != tavrin::link::State::Loaded) {
                const QString marker = QStringLiteral("[p%1]").arg(++m_phoneEdits);
                m_notes[m_open].prepend(marker);
                m_markers[m_open].append(marker);
            }
            break;
        case Event::OtherNote:
            m_open = event.a;
            break;
        case Event::Kill:
            kill();
            break;
        }
        turn();
    }

    void setMode(Mode mode, int status) {
        // A stalled phone's requests end in time-outs once it is something else.
        if (m_mode == Mode::Stalls && mode != Mode::Stalls) {
            while (!m_phone.pending().isEmpty())
                m_phone.answer(QString(), failed(Failure::Timeout));
        }
        m_mode = mode;
        m_refuseStatus = status;
    }

    static Answer failed(Failure failure) {
        Answer none;
        none.failure = failure;
        return none;
    }

    // The phone takes the form body apart as a real one would; a body it
    // cannot read is a fault of the link's.
    std::optional<QUrlQuery> form(const FakeTransport::Sent& request) {
        QString body = QString::fromUtf8(request.body);
        if (body.toUtf8() != request.body || body.contains(QLatin1Char(' '))) {
            m_fault = QStringLiteral("a body that is not URL-encoded UTF-8: ") + body.left(80);
            return std::nullopt;
        }
        body.replace(QLatin1Char('+'), QLatin1Char(' '));
        return QUrlQuery(body);
    }

    void serve() {
        if (m_mode == Mode::Stalls)
            return;
        // Each answer may bring the next request, but never without end.
        for (int answered = 0; !m_phone.pending().isEmpty(); ++answered) {
            if (answered > 200) {
                m_fault = QStringLiteral("the link keeps sending: ") +
                          m_phone.pending().constFirst().path();
                return;
            }
            const FakeTransport::Sent request = m_phone.pending().constFirst();
            if (m_mode == Mode::Down) {
                m_phone.answer(request.path(), failed(Failure::NoAnswer));
                continue;
            }
            const QString path = request.path();
            if (path == paths::heartBeat) {
                const QJsonObject beat{{"editingNoteId", m_open}, {"editingMarkdown", false}};
                m_phone.answer(path, FakeTransport::json(QJsonDocument(beat).toJson()));
            } else if (path == paths::getNote) {
                arrive(path);
            } else if (path == paths::content || path == paths::save || path == paths::selection) {
                servePush(request);
            } else {
                m_phone.answer(path, FakeTransport::json("{}", 404));
            }
            if (m_fault)
                return;
        }
    }

    // The note goes to the link. What the phone holds and what was typed both
    // survive it: merged into the editor, or the local text offered beside it.
    void arrive(const QString& path) {
        const QString phoneText = m_notes.value(m_open);
        const QString localBefore = t().editor.text();
        const auto entry = t().link.sync()->journal().find(kAddress, QJsonValue(m_open));
        const QJsonObject data{{"noteId", m_open}, {"markdown", false}, {"content", phoneText}};
        m_phone.answer(path, FakeTransport::json(
                                 QJsonDocument(QJsonObject{{"code", 1}, {"data", data}}).toJson()));
        const QString shown = t().editor.text();
        const QString offered = t().link.conflictText();
        for (const QString& marker : m_markers.value(m_open)) {
            if (phoneText.contains(marker) && !shown.contains(marker))
                m_fault = QStringLiteral("the phone's edit %1 is not in the editor").arg(marker);
        }
        if (!offered.isEmpty() && offered != localBefore && !(entry && offered == entry->text))
            m_fault = QStringLiteral("the text offered is not the one typed: \"%1\"").arg(offered);
    }

    void servePush(const FakeTransport::Sent& request) {
        const QString path = request.path();
        const std::optional<QUrlQuery> query = form(request);
        if (!query)
            return;
        bool idOk = false;
        const int id = query->queryItemValue(QStringLiteral("noteId")).toInt(&idOk);
        if (!idOk) {
            m_fault =
                QStringLiteral("a push without a note id: ") + QString::fromUtf8(request.body);
            return;
        }
        if (m_mode == Mode::Refuses && path != paths::selection) {
            m_phone.answer(path, FakeTransport::json("{}", m_refuseStatus));
            return;
        }
        if (path == paths::content) {
            if (!query->hasQueryItem(QStringLiteral("content"))) {
                m_fault = QStringLiteral("a content push without content");
                return;
            }
            // A text for a note that is not open is declined, as the note server does.
            if (id != m_open) {
                m_phone.answer(path, FakeTransport::json("{\"code\":0}"));
                return;
            }
            m_notes[id] = query->queryItemValue(QStringLiteral("content"), QUrl::FullyDecoded);
        }
        if (m_mode == Mode::LosesAnswers)
            m_phone.answer(path, failed(Failure::NoAnswer)); // done, but the answer is lost
        else
            m_phone.answer(path, FakeTransport::json("{\"code\":1}"));
    }

    void kill() {
        // What was on its way may or may not have reached the phone: here it did not.
        m_tavrin.reset();
        while (!m_phone.pending().isEmpty())
            m_phone.answer(QString(), failed(Failure::NoAnswer));
        m_tavrin = std::make_unique<Tavrin>(&m_phone, m_journal);
    }

    std::optional<QString> settleAndCheck() {
        setMode(Mode::Healthy, 0);
        // Every note that may hold edits kept for it comes back in turn, then the last one.
        const int last = m_open;
        for (const int note : {1, 2, 3, last}) {
            m_open = note;
            if (note == 0)
                continue;
            for (int beat = 0; beat < 6; ++beat) {
                t().link.heartBeat();
                turn();
                serve();
                turn();
                serve();
                if (m_fault)
                    return m_fault;
            }
            if (const std::optional<QString> fault = check(note))
                return fault;
        }
        return std::nullopt;
    }

    std::optional<QString> check(int note) {
        tavrin::PhoneLink& link = t().link;
        const QString editor = t().editor.text();
        const QString phone = m_notes.value(note);
        if (link.state() != tavrin::link::State::Loaded)
            return QStringLiteral("note %1: the link is %2, not loaded")
                .arg(note)
                .arg(QString::fromLatin1(
                    QMetaEnum::fromType<tavrin::link::State>().valueToKey(int(link.state()))));
        if (phone != editor)
            return QStringLiteral("note %1: the phone holds \"%2\", the editor \"%3\"")
                .arg(note)
                .arg(phone, editor);
        if (link.syncStatus() != tavrin::NoteSync::Status::InSync &&
            link.syncStatus() != tavrin::NoteSync::Status::Saved)
            return QStringLiteral("note %1: the line says %2").arg(note).arg(link.syncStatusText());
        if (!link.conflictText().isEmpty() && link.conflictText() == editor)
            return QStringLiteral("note %1: a conflict offers the text shown").arg(note);
        if (link.sync()->journal().find(kAddress, QJsonValue(note)))
            return QStringLiteral("note %1: the journal still holds an entry").arg(note);
        // The conflict is answered (the phone's text stays), so the next note starts clean.
        link.dismissConflict();
        return std::nullopt;
    }

    FakeTransport m_phone;
    QString m_journal;
    std::unique_ptr<Tavrin> m_tavrin;
    QHash<int, QString> m_notes;
    int m_open = 1;
    Mode m_mode = Mode::Healthy;
    int m_refuseStatus = 500;
    int m_phoneEdits = 0;
    QHash<int, QStringList> m_markers; // the phone's own edits, by note
    std::optional<QString> m_fault;
};

std::optional<QString> runOnce(const QVector<Event>& events, int* requests = nullptr) {
    // In memory where there is a tmpfs: the journal's writes wait for the disk.
    QTemporaryDir journal(QDir(QStringLiteral("/dev/shm")).exists()
                              ? QStringLiteral("/dev/shm/tavrin-model-XXXXXX")
                              : QDir::tempPath() + QStringLiteral("/tavrin-model-XXXXXX"));
    World world(journal.path());
    // The phone is found and the first note loaded before the story starts.
    QVector<Event> story{{Event::Beat}, {Event::Serve}, {Event::Serve}};
    story += events;
    const std::optional<QString> fault = world.run(story);
    if (requests)
        *requests += world.requestCount();
    return fault;
}

// The fewest events that still fail: drop chunks, then single events.
QVector<Event> shorten(QVector<Event> events) {
    for (int chunk = events.size() / 2; chunk >= 1; chunk /= 2) {
        for (int start = 0; start + chunk <= events.size();) {
            QVector<Event> fewer = events;
            fewer.remove(start, chunk);
            if (runOnce(fewer))
                events = fewer;
            else
                start += chunk;
        }
    }
    return events;
}

} // namespace

class LinkModelTest : public QObject {
    Q_OBJECT

private slots:
    void randomStoriesEndInSync() {
        bool seedGiven = false;
        const quint32 given = qEnvironmentVariable("TAVRIN_TEST_SEED").toUInt(&seedGiven);
        const quint32 seed = seedGiven ? given : 20261213u;
        bool countGiven = false;
        const int givenCount = qEnvironmentVariableIntValue("TAVRIN_MODEL_SEQUENCES", &countGiven);
        const int sequences = countGiven ? givenCount : 1500;
        qInfo("random seed %u, %d sequences", seed, sequences);
        QRandomGenerator random(seed);
        // TAVRIN_MODEL_STORY=<sequence seed> plays that one sequence (TAVRIN_MODEL_TRACE shows it).
        bool storyGiven = false;
        const quint32 story = qEnvironmentVariable("TAVRIN_MODEL_STORY").toUInt(&storyGiven);
        int events = 0;
        int requests = 0;
        for (int n = 0; n < sequences; ++n) {
            const quint32 sequenceSeed = storyGiven ? story : random.generate();
            if (storyGiven && n > 0)
                break;
            QRandomGenerator story(sequenceSeed);
            const QVector<Event> sequence = randomEvents(story, int(story.bounded(5, 60)));
            events += sequence.size();
            if (const std::optional<QString> fault = runOnce(sequence, &requests)) {
                const QVector<Event> fewest = shorten(sequence);
                QFAIL(qPrintable(QStringLiteral("sequence %1 (seed %2) fails: %3\n"
                                                "the fewest events that still fail (%4 of %5):\n%6")
                                     .arg(n)
                                     .arg(sequenceSeed)
                                     .arg(*runOnce(fewest))
                                     .arg(fewest.size())
                                     .arg(sequence.size())
                                     .arg(describe(fewest))));
            }
        }
        qInfo("%d sequences, %d events, %d requests: all ended in sync", sequences, events,
              requests);
    }
};

QTEST_GUILESS_MAIN(LinkModelTest)
#include "tst_link_model.moc"
