// SPDX-License-Identifier: Apache-2.0
// The records are JSON written by a page; the test writes them as text.
#undef QT_NO_CAST_FROM_ASCII
#undef QT_NO_CAST_TO_ASCII

#include "ScormProgress.h"
#include "ScormProgressReport.h"
#include "ScormRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Parses the text as a JSON document and returns its top-level object. Text that fails to parse,
// or whose top level is an array, gives an empty object, so a mistyped fixture shows up as a
// failed comparison rather than a crash.
QJsonObject json(const char* text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    return document.object();
}

// This fixed instant is handed to every launch and commit, so the lastAccess stamps in a report
// can be compared as exact text.
const QDateTime kNow = QDateTime(QDate(2026, 12, 13), QTime(10, 0), Qt::UTC);

} // namespace

// QtTest runs each slot that has a matching _data slot once per row of that table, with QFETCH
// reading the row's columns.
class ScormProgressTest : public QObject
{
    Q_OBJECT
private slots:
    void summarize_data();
    void summarize();
    void attemptsAcrossSessions_data();
    void attemptsAcrossSessions();
    void durations_data();
    void durations();
    void rollup();
    void courseStatus_data();
    void courseStatus();
    void scoreOf12Items();
    void storeKeepsCoursesAndLearnersApart();
    void damagedStoreIsMovedAsideAndPlayGoesOn();
    void reportAndCsv();
};

// Each row gives the SCORM version and the run-time data as the page sent it. It also gives the
// expected summary: completion, success, the four score numbers and the location.
void ScormProgressTest::summarize_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("cmi");
    QTest::addColumn<QString>("completion");
    QTest::addColumn<QString>("success");
    QTest::addColumn<QString>("score"); // raw,min,max,scaled ("-" for null)
    QTest::addColumn<QString>("location");

    // In 1.2 one lesson_status fills two fields: "passed" gives completion "completed" and success
    // "passed". The scaled score is raw over the range, here 80 within 0..100 giving 0.8.
    QTest::newRow("1.2 passed, wrapped in cmi")
        << "1.2"
        << R"({"cmi":{"core":{"lesson_status":"passed","lesson_location":"p3","exit":"",
              "score":{"raw":"80","min":"0","max":"100"}}}})"
        << "completed" << "passed" << "80,0,100,0.8" << "p3";
    // Empty min and max strings count as absent, so no scaled value can be derived and the row
    // expects 20,-,-,-.
    QTest::newRow("1.2 failed without a range")
        << "1.2" << R"({"core":{"lesson_status":"failed","score":{"raw":"20","min":"","max":""}}})"
        << "completed" << "failed" << "20,-,-,-" << "";
    // The data may come as dotted keys at the top level instead of nested objects, and both forms
    // must give the same summary.
    QTest::newRow("1.2 incomplete, flattened")
        << "1.2" << R"({"cmi.core.lesson_status":"incomplete","cmi.core.lesson_location":"page 2"})"
        << "incomplete" << "unknown" << "-,-,-,-" << "page 2";
    QTest::newRow("1.2 status in any letter case")
        << "1.2" << R"({"core":{"lesson_status":"Completed"}})" << "completed" << "unknown" << "-,-,-,-" << "";
    // With no status at all, completion defaults to "not attempted" and success to "unknown".
    QTest::newRow("1.2 nothing set") << "1.2" << "{}" << "not attempted" << "unknown" << "-,-,-,-" << "";
    // The run-time library sends a maximum of 100 for every 1.2 item.
    QTest::newRow("1.2 never scored: the library's range is no score")
        << "1.2" << R"({"core":{"lesson_status":"incomplete","score":{"raw":"","min":"","max":"100"}}})"
        << "incomplete" << "unknown" << "-,-,-,-" << "";
    // Once raw is set, a max of 100 with no min still scales: 75 over a range up to 100 gives
    // 0.75, while min stays absent.
    QTest::newRow("1.2 scored within the library's range")
        << "1.2" << R"({"core":{"lesson_status":"passed","score":{"raw":"75","min":"","max":"100"}}})"
        << "completed" << "passed" << "75,-,100,0.75" << "";
    QTest::newRow("2004 completed and passed")
        << "2004"
        << R"({"completion_status":"completed","success_status":"passed","location":"q4",
              "score":{"raw":"9","min":"0","max":"10","scaled":"0.9"}})"
        << "completed" << "passed" << "9,0,10,0.9" << "q4";
    // "unknown" is a 2004 value in its own right and is kept as it is, not replaced by a default.
    QTest::newRow("2004 unknown values stay unknown")
        << "2004" << R"({"completion_status":"unknown","success_status":"unknown"})"
        << "unknown" << "unknown" << "-,-,-,-" << "";
    // A word outside the 2004 vocabulary is treated as unset, so completion falls back to "not
    // attempted" and success to "unknown".
    QTest::newRow("2004 a value outside the vocabulary is not taken")
        << "2004" << R"({"completion_status":"done","success_status":"great"})"
        << "not attempted" << "unknown" << "-,-,-,-" << "";
    // Scores sent as JSON numbers rather than strings are taken as they are, negatives included.
    // Scaled -0.5 is kept as given, not derived from raw.
    QTest::newRow("2004 numbers as numbers")
        << "2004" << R"({"score":{"scaled":-0.5,"raw":-5}})" << "not attempted" << "unknown" << "-5,-,-,-0.5" << "";
}

// Each summary field is compared in turn. The score object is flattened into the same comma form
// the table uses, so one column checks all four numbers.
void ScormProgressTest::summarize()
{
    QFETCH(QString, version);
    QFETCH(QString, cmi);
    QFETCH(QString, completion);
    QFETCH(QString, success);
    QFETCH(QString, score);
    QFETCH(QString, location);
    const QJsonObject summary = ScormRecords::summarize(version, json(cmi.toUtf8().constData()));
    QCOMPARE(summary.value("completion").toString(), completion);
    QCOMPARE(summary.value("success").toString(), success);
    QStringList parts;
    const QJsonObject s = summary.value("score").toObject();
    for (const char* key : {"raw", "min", "max", "scaled"}) {
        const QJsonValue v = s.value(QLatin1String(key));
        // Only a numeric JSON value counts as a score number; null, a missing key or a string
        // prints "-". QString::number prints the shortest form, so 0.8 matches "0.8".
        parts << (v.isDouble() ? QString::number(v.toDouble()) : QStringLiteral("-"));
    }
    QCOMPARE(parts.join(','), score);
    QCOMPARE(summary.value("location").toString(), location);
}

// A sequence of sessions of one item: each step launches (expecting the
// attempt, entry and whether data is loaded) and then commits with the exit
// given ("-" for no commit).
void ScormProgressTest::attemptsAcrossSessions_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("steps"); // "attempt/entry/loads/exit"

    // A resumed session that ends without a commit (the program was
    // killed) leaves the attempt suspended: the next launch resumes it again.
    QTest::newRow("2004: suspend resumes, a normal exit begins a new attempt")
        << "2004"
        << QStringList{"1/ab-initio/no/suspend", "1/resume/yes/", "2/ab-initio/no/suspend", "2/resume/yes/-",
                       "2/resume/yes/", "3/ab-initio/no/"};
    // A launch with no commit after it still counts a session. The next launch nevertheless keeps
    // attempt 1 and ab-initio and loads no data.
    QTest::newRow("2004: a session without a commit does not count as a new attempt")
        << "2004" << QStringList{"1/ab-initio/no/-", "1/ab-initio/no/", "2/ab-initio/no/"};
    // In 1.2 the attempt stays 1 throughout and data comes back from the second session on. The
    // entry is "resume" only right after a suspended exit and empty otherwise.
    QTest::newRow("1.2: data stays across sessions, entry resume only after suspend")
        << "1.2" << QStringList{"1/ab-initio/no/", "1//yes/suspend", "1/resume/yes/", "1//yes/"};
}

// One record is threaded through every launch and commit, and each launch's answer is checked
// against the step text.
void ScormProgressTest::attemptsAcrossSessions()
{
    QFETCH(QString, version);
    QFETCH(QStringList, steps);
    QJsonObject record;
    int session = 0;
    // Holds the session of the last commit. Each commit stores its session number as suspend_data,
    // so a loaded cmi shows which session wrote it.
    int lastCommitted = 0;
    for (const QString& step : steps) {
        ++session;
        // "2/resume/yes/-" splits into attempt 2, entry resume, data loaded and no commit. An
        // empty fourth part still commits, with an empty exit.
        const QStringList parts = step.split('/');
        const ScormRecords::Launch launch = ScormRecords::launch(version, record, kNow);
        QCOMPARE(launch.answer.value("attempt").toInt(), parts.at(0).toInt());
        QCOMPARE(launch.answer.value("entry").toString(), parts.at(1));
        QCOMPARE(launch.answer.value("cmi").isObject(), parts.at(2) == "yes");
        if (parts.at(2) == "yes") // what comes back is what the last session committed
            QCOMPARE(launch.answer.value("cmi").toObject().value("suspend_data").toString(),
                     QString::number(lastCommitted));
        record = launch.record;
        // The launch itself counts the session, so the count equals the loop counter whether or
        // not earlier steps committed.
        QCOMPARE(record.value("sessions").toInt(), session);
        if (parts.at(3) == "-")
            continue;
        // The exit is given both at the top, the 2004 form, and under core, the 1.2 form, so one
        // cmi serves either version.
        const QJsonObject cmi{{"suspend_data", QString::number(session)}, {"exit", parts.at(3)},
                              {"core", QJsonObject{{"exit", parts.at(3)}}}};
        lastCommitted = session;
        // Suspended is true only for the "suspend" exit; each commit adds a fixed minute of time.
        record = ScormRecords::commit(version, record,
                                      {{"cmi", cmi}, {"suspended", parts.at(3) == "suspend"}, {"totalTime", "PT1M"}},
                                      kNow);
    }
}

// Each row holds a duration as text, the seconds parsed from it (-1 when unreadable) and the ISO
// form those seconds print back as.
void ScormProgressTest::durations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("iso");
    // The clock form is hours:minutes:seconds, so 1*3600 + 2*60 + 3.5 = 3723.5. A fraction prints
    // with two decimals.
    QTest::newRow("1.2 clock") << "0001:02:03.5" << 3723.5 << "PT1H2M3.50S";
    QTest::newRow("1.2 short hours") << "00:00:07" << 7.0 << "PT7S";
    QTest::newRow("iso minutes") << "PT2M" << 120.0 << "PT2M";
    // A day is folded into hours, so 86400.25 s prints as PT24H0.25S with no D part.
    QTest::newRow("iso days and fractions") << "P1DT0.25S" << 86400.25 << "PT24H0.25S";
    QTest::newRow("iso zero") << "PT0S" << 0.0 << "PT0S";
    // Unreadable text gives -1, and isoDuration of -1 prints PT0S rather than a negative duration.
    QTest::newRow("not a duration") << "ten minutes" << -1.0 << "PT0S";
    QTest::newRow("bare P") << "P" << -1.0 << "PT0S";
    // A minute field above 59 rejects the whole clock text, not only that field.
    QTest::newRow("minutes over 59 on the clock") << "00:75:00" << -1.0 << "PT0S";
}

void ScormProgressTest::durations()
{
    QFETCH(QString, text);
    QFETCH(double, seconds);
    QFETCH(QString, iso);
    QCOMPARE(ScormRecords::durationSeconds(text), seconds);
    QCOMPARE(ScormRecords::isoDuration(seconds), iso);
}

// Per-item summaries are fed to courseRollup to check the course completion, success, time and
// attempts.
void ScormProgressTest::rollup()
{
    // Builds one item's summary. Its empty score object keeps scores out of what each case tests.
    const auto item = [](const char* completion, const char* success, int attempts, double seconds) {
        return QJsonObject{{"completion", completion}, {"success", success}, {"attempts", attempts},
                           {"totalSeconds", seconds}, {"score", QJsonObject()}};
    };
    struct Case {
        const char* name;
        QJsonArray items;
        const char* completion;
        const char* success;
    };
    // In these cases the course is completed only when every item is, and a single failure makes
    // success "failed". A pass counts only once every item is completed.
    const Case cases[] = {
        {"nothing started", {item("not attempted", "unknown", 0, 0), item("not attempted", "unknown", 0, 0)},
         "not attempted", "unknown"},
        {"one started", {item("incomplete", "unknown", 1, 30), item("not attempted", "unknown", 0, 0)},
         "incomplete", "unknown"},
        {"all completed, one passed", {item("completed", "passed", 1, 30), item("completed", "unknown", 2, 30)},
         "completed", "passed"},
        {"a failure fails the course", {item("completed", "failed", 1, 30), item("completed", "passed", 1, 30)},
         "completed", "failed"},
        {"passed but not all completed", {item("completed", "passed", 1, 30), item("incomplete", "unknown", 1, 3)},
         "incomplete", "unknown"},
    };
    for (const Case& c : cases) {
        const QJsonObject rollup = ScormRecords::courseRollup(c.items);
        // QVERIFY2 is used so a failing case reports its name, since this loop is not a
        // data-driven slot.
        QVERIFY2(rollup.value("completion").toString() == QLatin1String(c.completion), c.name);
        QVERIFY2(rollup.value("success").toString() == QLatin1String(c.success), c.name);
    }
    // Both items in this case took 30 s, which sum to 60 s and print as PT1M. Attempts of 1 and 2
    // give 2, so attempts are not summed.
    const QJsonObject two = ScormRecords::courseRollup(cases[2].items);
    QCOMPARE(two.value("totalTime").toString(), QStringLiteral("PT1M"));
    QCOMPARE(two.value("attempts").toInt(), 2);
}

// Each item carries only a status word, and the column holds the course status expected from them.
void ScormProgressTest::courseStatus_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("status");
    const QString no = "not attempted";
    // A package with no launchable item still rolls up to "not attempted".
    QTest::newRow("no launchable item") << QStringList() << no;
    QTest::newRow("nothing started") << QStringList{no, no} << no;
    QTest::newRow("one started") << QStringList{"incomplete", no} << "incomplete";
    // One completed item beside one not started leaves the course "incomplete".
    QTest::newRow("one completed, one not started") << QStringList{"completed", no} << "incomplete";
    QTest::newRow("all passed") << QStringList{"passed", "passed"} << "passed";
    // Only when all items passed is the course "passed"; a mix of completed and passed gives
    // "completed".
    QTest::newRow("completed and passed") << QStringList{"completed", "passed"} << "completed";
    QTest::newRow("a failure once every item has an outcome") << QStringList{"passed", "failed", "completed"} << "failed";
    // A failure decides the course only once every other item has an outcome; until then the
    // course stays "incomplete".
    QTest::newRow("a failure while another is incomplete") << QStringList{"failed", "incomplete"} << "incomplete";
    QTest::newRow("a failure while another is not started") << QStringList{"failed", no} << "incomplete";
}

// The course's status rolls its items' statuses up as the table of
// contents rolls up an aggregation.
void ScormProgressTest::courseStatus()
{
    QFETCH(QStringList, items);
    QFETCH(QString, status);
    QJsonArray progress;
    for (const QString& s : items)
        progress.append(QJsonObject{{"status", s}, {"score", QJsonObject()}});
    QCOMPARE(ScormRecords::courseRollup(progress).value("status").toString(), status);
}

// A 1.2 item that never set a score reports none, whether its record was
// committed now or holds the run-time library's range from before; a
// scored item reports what it set.
void ScormProgressTest::scoreOf12Items()
{
    // QTemporaryDir removes the store's folder when the test ends.
    QTemporaryDir dir;
    ScormProgress store;
    QVERIFY(store.open(ScormProgress::pathIn(dir.path())));
    const QJsonObject package = json(R"({"version":"1.2","identifier":"knots","title":"Knots","items":[
        {"identifier":"unscored","title":"U","launch":"u.html","children":[]},
        {"identifier":"older","title":"O","launch":"o.html","children":[]},
        {"identifier":"scored","title":"S","launch":"s.html","children":[]}]})");
    // Builds a committed 1.2 record from a fresh launch on an empty record, with ten seconds of
    // session time.
    const auto committed = [](const char* cmi) {
        const QJsonObject data{{"cmi", json(cmi)}, {"totalTime", "00:00:10"}, {"suspended", false}};
        return ScormRecords::commit("1.2", ScormRecords::launch("1.2", {}, kNow).record, data, kNow);
    };
    QVERIFY(store.write("knots", "ann", "unscored",
                        committed(R"({"core":{"lesson_status":"completed","score":{"raw":"","min":"","max":"100"}}})")));
    // This record is written directly, as an earlier summary holding a max of 100 with a null raw.
    // The report must still show no score for it.
    QVERIFY(store.write("knots", "ann", "older", json(R"({"attempt":1,"version":"1.2","completion":"incomplete",
        "success":"unknown","score":{"raw":null,"min":null,"max":100,"scaled":null},"lastAccess":"2026-01-01T00:00:00.000Z"})")));
    QVERIFY(store.write("knots", "ann", "scored",
                        committed(R"({"core":{"lesson_status":"passed","score":{"raw":"85","min":"0","max":"100"}}})")));

    const QJsonObject report = ScormProgressReport::build(package, store, {"ann", "Ann"});
    const QJsonArray items = report.value("items").toArray();
    QCOMPARE(items.size(), 3);
    // A report with no score gives all four numbers as JSON null, not as absent keys.
    const QJsonObject none = json(R"({"raw":null,"min":null,"max":null,"scaled":null})");
    QCOMPARE(items.at(0).toObject().value("score").toObject(), none);
    QCOMPARE(items.at(1).toObject().value("score").toObject(), none);
    QCOMPARE(items.at(2).toObject().value("score").toObject(), json(R"({"raw":85,"min":0,"max":100,"scaled":0.85})"));
    const QJsonObject course = report.value("course").toObject();
    // The course is incomplete because "older" is incomplete, yet the course score is still taken
    // from the one scored item, 85.
    QCOMPARE(course.value("status").toString(), QStringLiteral("incomplete"));
    QCOMPARE(course.value("score").toObject().value("raw").toDouble(), 85.0);

    const QList<QByteArray> lines = ScormProgressReport::toCsv(report).split('\n');
    // The CSV starts with a header line and a course line, then one line per item in package
    // order. The five empty cells are the score columns, and PT10S comes from the 00:00:10 session
    // time.
    QVERIFY2(lines.at(2).startsWith("item,unscored,U,completed,unknown,,,,,PT10S,"), lines.at(2).constData());
    QVERIFY2(lines.at(3).startsWith("item,older,O,incomplete,unknown,,,,,PT0S,"), lines.at(3).constData());
}

// Writes through one ScormProgress and then reopens the file with a second, checking that each
// record is keyed by course, learner and item.
void ScormProgressTest::storeKeepsCoursesAndLearnersApart()
{
    QTemporaryDir dir;
    const QString path = ScormProgress::pathIn(dir.path());
    {
        ScormProgress store;
        QVERIFY2(store.open(path), qPrintable(store.lastError()));
        // The optional last argument is the course-level record read back by course(). Bob's write
        // passes none, so his course record stays empty.
        QVERIFY(store.write("golf", "ann", "sco1", {{"attempt", 1}}, {{"current", "sco1"}}));
        QVERIFY(store.write("golf", "bob", "sco1", {{"attempt", 4}}));
        QVERIFY(store.write("chess", "ann", "sco1", {{"attempt", 7}}));
        // A large record, as a 64 KB suspend_data makes it.
        QVERIFY(store.write("golf", "ann", "sco2", {{"cmi", QJsonObject{{"suspend_data", QString(65536, 'x')}}}}));
    }
    // What a later process (or a report) finds.
    ScormProgress store;
    QVERIFY(store.open(path));
    QCOMPARE(store.item("golf", "ann", "sco1").value("attempt").toInt(), 1);
    QCOMPARE(store.item("golf", "bob", "sco1").value("attempt").toInt(), 4);
    QCOMPARE(store.item("chess", "ann", "sco1").value("attempt").toInt(), 7);
    QCOMPARE(store.course("golf", "ann").value("current").toString(), QStringLiteral("sco1"));
    QVERIFY(store.course("golf", "bob").isEmpty());
    // An item that was never written gives an empty object rather than an error.
    QVERIFY(store.item("golf", "ann", "missing").isEmpty());
    QCOMPARE(store.item("golf", "ann", "sco2").value("cmi").toObject().value("suspend_data").toString().size(),
             65536);

    // The values are enciphered: no identifier or value in the file's text.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The raw bytes must hold no course identifier, no key and no run of the filler characters.
    QVERIFY(!bytes.contains("golf"));
    QVERIFY(!bytes.contains("\"attempt\""));
    QVERIFY(!bytes.contains("xxxxxxxx"));
}

// Fills the store's path with 8192 filler bytes. Opening must still succeed, report the damage in
// lastError and set the file aside so new writes go on.
void ScormProgressTest::damagedStoreIsMovedAsideAndPlayGoesOn()
{
    QTemporaryDir dir;
    const QString path = ScormProgress::pathIn(dir.path());
    // pathIn may point into a subfolder, which has to exist before the filler file can be written.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile garbage(path);
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(8192, '\x5a'));
    garbage.close();
    ScormProgress store;
    QVERIFY2(store.open(path), qPrintable(store.lastError()));
    QVERIFY(store.lastError().contains("damaged"));
    QVERIFY(store.write("golf", "ann", "sco1", {{"attempt", 2}}));
    QCOMPARE(store.item("golf", "ann", "sco1").value("attempt").toInt(), 2);
    // The damaged file is kept beside it, whole.
    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"progress.damaged-*"});
    // Exactly one file is set aside, and its size matches what was written.
    QCOMPARE(aside.size(), 1);
    QCOMPARE(QFileInfo(QFileInfo(path).absolutePath() + "/" + aside.first()).size(), qint64(8192));
}

// The package has an aggregation holding two launchable items, and only the first has a stored
// record.
void ScormProgressTest::reportAndCsv()
{
    QTemporaryDir dir;
    ScormProgress store;
    QVERIFY(store.open(ScormProgress::pathIn(dir.path())));
    // A title with a comma and quotes, and an item title with a comma, exercise the CSV quoting.
    const QJsonObject package = json(R"({"version":"1.2","identifier":"golf","title":"Golf, \"explained\"",
        "items":[{"identifier":"part","title":"Part","launch":"","children":[
            {"identifier":"a","title":"A","launch":"a.html","children":[]},
            {"identifier":"b","title":"B, second","launch":"b.html?x=1","children":[]}]}]})");
    QJsonObject record = ScormRecords::launch("1.2", {}, kNow).record;
    // totalTime is in the 1.2 clock form with four-digit hours, and the report shows it as
    // PT1M30S.
    record = ScormRecords::commit(
        "1.2", record,
        json(R"({"cmi":{"core":{"lesson_status":"passed","lesson_location":"end","score":{"raw":"90","min":"0","max":"100"}}},
               "totalTime":"0000:01:30.00","suspended":false})"),
        kNow);
    QVERIFY(store.write("golf", "ann", "a", record));
    const ScormLearner learner{"ann", "Ann Lee"};
    const QJsonObject report = ScormProgressReport::build(package, store, learner);
    const QJsonArray items = report.value("items").toArray();
    QCOMPARE(items.size(), 2); // the aggregation launches nothing
    const QJsonObject a = items.at(0).toObject();
    QCOMPARE(a.value("identifier").toString(), QStringLiteral("a"));
    QCOMPARE(a.value("completion").toString(), QStringLiteral("completed"));
    QCOMPARE(a.value("success").toString(), QStringLiteral("passed"));
    QCOMPARE(a.value("score").toObject().value("raw").toDouble(), 90.0);
    QCOMPARE(a.value("totalTime").toString(), QStringLiteral("PT1M30S"));
    QCOMPARE(a.value("location").toString(), QStringLiteral("end"));
    // A single launch followed by a commit counts as one attempt.
    QCOMPARE(a.value("attempts").toInt(), 1);
    QCOMPARE(a.value("lastAccess").toString(), QStringLiteral("2026-12-13T10:00:00.000Z"));
    const QJsonObject b = items.at(1).toObject();
    QCOMPARE(b.value("completion").toString(), QStringLiteral("not attempted"));
    QCOMPARE(b.value("attempts").toInt(), 0);
    // An item never stored has a null lastAccess, which becomes an empty last cell in the CSV.
    QVERIFY(b.value("lastAccess").isNull());
    const QJsonObject course = report.value("course").toObject();
    // The course is incomplete because b was not attempted, while its score comes from a alone.
    QCOMPARE(course.value("completion").toString(), QStringLiteral("incomplete"));
    QCOMPARE(course.value("status").toString(), QStringLiteral("incomplete"));
    QCOMPARE(course.value("learner").toObject().value("name").toString(), QStringLiteral("Ann Lee"));
    QCOMPARE(course.value("score").toObject().value("raw").toDouble(), 90.0);

    const QList<QByteArray> lines = ScormProgressReport::toCsv(report).split('\n');
    QCOMPARE(lines.size(), 5); // header, course, two items, and the empty rest after the last line end
    QVERIFY(lines.at(0).startsWith("type,identifier,title,completion,success,scoreRaw"));
    // Quotes inside a field are doubled and the field is wrapped in quotes. The course line
    // carries a's score and time.
    QVERIFY(lines.at(1).startsWith("course,golf,\"Golf, \"\"explained\"\"\",incomplete,unknown,90,0,100,0.9,PT1M30S,"));
    // Each line ends in \r because the CRLF line ends were split on \n alone.
    QCOMPARE(lines.at(2), QByteArray("item,a,A,completed,passed,90,0,100,0.9,PT1M30S,end,1,2026-12-13T10:00:00.000Z\r"));
    // "B, second" is quoted, and the line has empty score cells, PT0S, an empty location, 0
    // attempts and an empty lastAccess.
    QCOMPARE(lines.at(3), QByteArray("item,b,\"B, second\",not attempted,unknown,,,,,PT0S,,0,\r"));
}

QTEST_GUILESS_MAIN(ScormProgressTest)
#include "ScormProgressTest.moc"
