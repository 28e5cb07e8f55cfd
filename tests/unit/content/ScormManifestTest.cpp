// SPDX-License-Identifier: Apache-2.0
#include "ScormManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

// Checks of the package JSON: a path such as "items/0/children/1/launch"
// and the value expected there.
using Checks = QList<QPair<QString, QJsonValue>>;
// Registers Checks with the meta-type system so it can be a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(Checks)

namespace {

// A JSON value written as text, e.g. j(R"({"a": [1]})").
QJsonValue j(const char* text)
{
    // The text is wrapped in brackets so that bare scalars such as 0.75, true or null parse too;
    // the value is then taken back out as the array's first element.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]", &error);
    // A malformed literal in a test row stops the whole run instead of silently comparing against
    // an empty value.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad JSON in the test: %s (%s)", text, qPrintable(error.errorString()));
    return doc.array().first();
}

// Builds a JSON string directly, which saves writing quoted and escaped literals for j().
QJsonValue s(const char* text)
{
    return QJsonValue(QString::fromUtf8(text));
}

// Walks a slash-separated path: a numeric part indexes the value only when it is an array, other
// parts look up an object key, and anything else yields Undefined. For example, "items/3" on a
// three-item array gives Undefined from QJsonArray::at, which rows use to prove an entry is
// absent.
QJsonValue valueAt(QJsonValue value, const QString& path)
{
    for (const QString& part : path.split(QLatin1Char('/'))) {
        bool index = false;
        const int i = part.toInt(&index);
        if (index && value.isArray())
            value = value.toArray().at(i);
        else if (value.isObject())
            value = value.toObject().value(part);
        else
            return QJsonValue(QJsonValue::Undefined);
    }
    return value;
}

// The line of the first occurrence of marker in xml.
qint64 lineOf(const QByteArray& xml, const QByteArray& marker)
{
    const int at = xml.indexOf(marker);
    if (at < 0)
        qFatal("marker %s is not in the manifest", marker.constData());
    return xml.left(at).count('\n') + 1;
}

QByteArray manifest12(const QByteArray& organizations, const QByteArray& resources)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<manifest identifier=\"pkg12\" version=\"1.0\"\n"
           "    xmlns=\"http://www.imsproject.org/xsd/imscp_rootv1p1p2\"\n"
           "    xmlns:adlcp=\"http://www.adlnet.org/xsd/adlcp_rootv1p2\"\n"
           "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
           "  <metadata><schema>ADL SCORM</schema><schemaversion>1.2</schemaversion></metadata>\n"
        + organizations + "\n  <resources>\n" + resources + "\n  </resources>\n</manifest>\n";
}

// An empty schemaVersion leaves out the metadata block entirely, so the version must then be
// recognised from the namespaces alone. The optional collection goes after resources and before
// the closing root tag.
QByteArray manifest2004(const QByteArray& schemaVersion, const QByteArray& organizations,
                        const QByteArray& resources, const QByteArray& collection = QByteArray())
{
    const QByteArray metadata = schemaVersion.isEmpty()
        ? QByteArray()
        : "  <metadata><schema>ADL SCORM</schema><schemaversion>" + schemaVersion + "</schemaversion></metadata>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<manifest identifier=\"pkg2004\" version=\"1\"\n"
           "    xmlns=\"http://www.imsglobal.org/xsd/imscp_v1p1\"\n"
           "    xmlns:adlcp=\"http://www.adlnet.org/xsd/adlcp_v1p3\"\n"
           "    xmlns:adlseq=\"http://www.adlnet.org/xsd/adlseq_v1p3\"\n"
           "    xmlns:adlnav=\"http://www.adlnet.org/xsd/adlnav_v1p3\"\n"
           "    xmlns:imsss=\"http://www.imsglobal.org/xsd/imsss\">\n"
        + metadata + organizations + "\n  <resources>\n" + resources + "\n  </resources>\n" + collection
        + "</manifest>\n";
}

// A 2004 SCO resource using the camel-case adlcp:scormType attribute, with its href also listed as
// a file of the resource.
QByteArray sco2004(const char* id, const char* href)
{
    return QByteArray("    <resource identifier=\"") + id + "\" type=\"webcontent\" adlcp:scormType=\"sco\" href=\""
        + href + "\"><file href=\"" + href + "\"/></resource>\n";
}

// An organization of two SCOs (a.html, b.html) whose sequencing parts are
// given: orgSequencing inside the organization, firstSequencing and
// secondSequencing inside its items.
QByteArray sequenced(const QByteArray& orgSequencing, const QByteArray& firstSequencing,
                     const QByteArray& secondSequencing, const QByteArray& collection = QByteArray())
{
    // orgSequencing comes after both items inside the organization, so it applies to the root of
    // the activity tree. The first item launches a.html through ra and the second launches b.html
    // through rb.
    return manifest2004("2004 4th Edition",
                        "  <organizations default=\"org\">\n"
                        "    <organization identifier=\"org\"><title>Sequenced</title>\n"
                        "      <item identifier=\"first\" identifierref=\"ra\"><title>First</title>"
                            + firstSequencing + "</item>\n"
                            "      <item identifier=\"second\" identifierref=\"rb\"><title>Second</title>"
                            + secondSequencing + "</item>\n" + orgSequencing
                            + "\n    </organization>\n  </organizations>",
                        sco2004("ra", "a.html") + sco2004("rb", "b.html"), collection);
}

// The sequencingControls expected when no controlMode is given: choice and choiceExit are on, flow
// and forwardOnly are off, and both useCurrentAttempt flags are on.
const QJsonValue kDefaultControls = j(R"({"choice": true, "choiceExit": true, "flow": false, "forwardOnly": false,
    "useCurrentAttemptObjectiveInfo": true, "useCurrentAttemptProgressInfo": true})");

// Describes every problem in the order the parser recorded it, warnings and fatal ones alike.
QStringList messages(const ScormManifest::Result& result)
{
    QStringList out;
    for (const ScormManifest::Problem& problem : result.problems)
        out << ScormManifest::describe(problem);
    return out;
}

ScormManifest::Result parseWith(const QByteArray& xml, const QStringList& files)
{
    // No files: no package to check against. "*": the package holds every file.
    if (files.isEmpty())
        return ScormManifest::parse(xml);
    // The lambda captures the list by value and matches exactly and case-sensitively, which the "a
    // missing launch file" row relies on when it offers sco/Start.html for sco/start.html.
    return ScormManifest::parse(xml, [files](const QString& path) {
        return files.contains(QStringLiteral("*")) || files.contains(path);
    });
}

} // namespace

class ScormManifestTest : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void refuses_data();
    void refuses();
    void truncatedManifestsAreRefused();
};

// Rows of manifests that must parse as playable, each with JSON paths to check in the package and
// at most one expected warning.
void ScormManifestTest::reads_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<Checks>("checks");
    QTest::addColumn<QString>("warning"); // part of the only warning; empty: no problem at all

    // Lets every launch file count as present, for rows that do not test the file check.
    const QStringList all{QStringLiteral("*")};

    // In 1.2 the package title comes from the default organization with its whitespace collapsed
    // (" Golf\n   Explained " becomes "Golf Explained"), masteryscore becomes the number 80, and
    // sequencing is null. The asset's scormType is kept as "asset", and items/3 being Undefined
    // shows exactly three items are produced.
    QTest::newRow("1.2: two SCOs and an asset")
        << manifest12("  <organizations default=\"golf\">\n"
                      "    <organization identifier=\"golf\"><title> Golf\n   Explained </title>\n"
                      "      <item identifier=\"play\" identifierref=\"r1\"><title>Playing</title>\n"
                      "        <adlcp:masteryscore>80</adlcp:masteryscore>\n"
                      "        <adlcp:datafromlms>hole=3</adlcp:datafromlms>\n"
                      "        <adlcp:maxtimeallowed>00:30:00</adlcp:maxtimeallowed>\n"
                      "        <adlcp:timelimitaction>exit,message</adlcp:timelimitaction>\n"
                      "      </item>\n"
                      "      <item identifier=\"etiquette\" identifierref=\"r2\"><title>Etiquette</title></item>\n"
                      "      <item identifier=\"credits\" identifierref=\"r3\"><title>Credits</title></item>\n"
                      "    </organization>\n  </organizations>",
                      "    <resource identifier=\"r1\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"play/index.html\"/>\n"
                      "    <resource identifier=\"r2\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"etiquette.html\"/>\n"
                      "    <resource identifier=\"r3\" type=\"webcontent\" adlcp:scormtype=\"asset\" href=\"credits.html\"/>")
        << QStringList{QStringLiteral("play/index.html"), QStringLiteral("etiquette.html"), QStringLiteral("credits.html")}
        << Checks{
               {QStringLiteral("version"), s("1.2")},
               {QStringLiteral("schemaVersion"), s("1.2")},
               {QStringLiteral("identifier"), s("pkg12")},
               {QStringLiteral("title"), s("Golf Explained")},
               {QStringLiteral("organization"), s("golf")},
               {QStringLiteral("sequencing"), QJsonValue(QJsonValue::Null)},
               {QStringLiteral("items/0"), j(R"({"identifier": "play", "title": "Playing", "visible": true,
                    "launch": "play/index.html", "scormType": "sco", "masteryScore": 80, "dataFromLMS": "hole=3",
                    "maxTimeAllowed": "00:30:00", "timeLimitAction": "exit,message", "completionThreshold": null,
                    "children": []})")},
               {QStringLiteral("items/1/masteryScore"), QJsonValue(QJsonValue::Null)},
               {QStringLiteral("items/2/scormType"), s("asset")},
               {QStringLiteral("items/3"), QJsonValue(QJsonValue::Undefined)},
           }
        << QString();

    QTest::newRow("1.2 without any namespace")
        << QByteArray("<manifest identifier=\"bare\"><organizations default=\"o\"><organization identifier=\"o\">"
                      "<title>Bare</title><item identifier=\"i\" identifierref=\"r\"><title>Only</title></item>"
                      "</organization></organizations><resources>\n"
                      "<resource identifier=\"r\" type=\"webcontent\" href=\"index.html\"/></resources></manifest>")
        << all
        << Checks{{QStringLiteral("version"), s("1.2")},
                  {QStringLiteral("items/0/launch"), s("index.html")},
                  {QStringLiteral("items/0/scormType"), s("asset")}}
        << QStringLiteral("imsmanifest.xml:2: warning: resource 'r' has no adlcp:scormType");

    // A 3rd Edition completionThreshold given as element text, here 0.75, appears as a number on
    // the item and as completedByMeasure true with minProgressMeasure 0.75 in the sequencing tree.
    // The tree's root takes the organization's identifier and title.
    QTest::newRow("2004 3rd edition")
        << manifest2004("2004 3rd Edition",
                        "  <organizations default=\"o\">\n    <organization identifier=\"o\"><title>Third</title>\n"
                        "      <item identifier=\"i1\" identifierref=\"r1\"><title>One</title>\n"
                        "        <adlcp:completionThreshold>0.75</adlcp:completionThreshold>\n"
                        "        <adlcp:dataFromLMS>level=2</adlcp:dataFromLMS>\n"
                        "        <adlcp:timeLimitAction>continue,no message</adlcp:timeLimitAction>\n"
                        "      </item>\n    </organization>\n  </organizations>",
                        sco2004("r1", "one.html"))
        << all
        << Checks{
               {QStringLiteral("version"), s("2004")},
               {QStringLiteral("schemaVersion"), s("2004 3rd Edition")},
               {QStringLiteral("items/0/completionThreshold"), 0.75},
               {QStringLiteral("items/0/dataFromLMS"), s("level=2")},
               {QStringLiteral("items/0/timeLimitAction"), s("continue,no message")},
               {QStringLiteral("items/0/masteryScore"), QJsonValue(QJsonValue::Null)},
               {QStringLiteral("sequencing/activityTree/id"), s("o")},
               {QStringLiteral("sequencing/activityTree/title"), s("Third")},
               {QStringLiteral("sequencing/activityTree/sequencingControls"), kDefaultControls},
               {QStringLiteral("sequencing/activityTree/children/0"), j(R"({"id": "i1", "title": "One",
                    "isVisible": true, "children": [], "timeLimitAction": "continue,no message",
                    "completionThreshold": {"completedByMeasure": true, "minProgressMeasure": 0.75},
                    "sequencingControls": {"choice": true, "choiceExit": true, "flow": false, "forwardOnly": false,
                        "useCurrentAttemptObjectiveInfo": true, "useCurrentAttemptProgressInfo": true}})")},
           }
        << QString();

    // In 4th Edition the threshold is read from attributes. The item value is 0.6 only because
    // completedByMeasure is true, and maxTimeAllowed comes from attemptAbsoluteDurationLimit. The
    // second item's tree entry still carries its threshold, with completedByMeasure false and
    // progressWeight defaulting to 1.
    QTest::newRow("2004 4th edition")
        << manifest2004("2004 4th Edition",
                        "  <organizations default=\"o\">\n    <organization identifier=\"o\"><title>Fourth</title>\n"
                        "      <item identifier=\"i1\" identifierref=\"r1\"><title>One</title>\n"
                        "        <adlcp:completionThreshold completedByMeasure=\"true\" minProgressMeasure=\"0.6\" progressWeight=\"0.5\"/>\n"
                        "        <imsss:sequencing><imsss:limitConditions attemptLimit=\"2\" attemptAbsoluteDurationLimit=\"PT30M\"/></imsss:sequencing>\n"
                        "        <adlnav:presentation><adlnav:navigationInterface>\n"
                        "          <adlnav:hideLMSUI>continue</adlnav:hideLMSUI><adlnav:hideLMSUI>previous</adlnav:hideLMSUI>\n"
                        "        </adlnav:navigationInterface></adlnav:presentation>\n"
                        "      </item>\n"
                        "      <item identifier=\"i2\" identifierref=\"r2\"><title>Two</title>\n"
                        "        <adlcp:completionThreshold minProgressMeasure=\"0.9\"/>\n"
                        "      </item>\n    </organization>\n  </organizations>",
                        sco2004("r1", "one.html") + sco2004("r2", "two.html"))
        << all
        << Checks{
               {QStringLiteral("version"), s("2004")},
               {QStringLiteral("items/0/completionThreshold"), 0.6},
               {QStringLiteral("items/0/maxTimeAllowed"), s("PT30M")},
               // Without completedByMeasure the SCO's own status stands.
               {QStringLiteral("items/1/completionThreshold"), QJsonValue(QJsonValue::Null)},
               {QStringLiteral("sequencing/activityTree/children/0/attemptLimit"), 2},
               {QStringLiteral("sequencing/activityTree/children/0/attemptAbsoluteDurationLimit"), s("PT30M")},
               {QStringLiteral("sequencing/activityTree/children/0/hideLmsUi"), j(R"(["continue", "previous"])")},
               {QStringLiteral("sequencing/activityTree/children/0/completionThreshold"),
                j(R"({"completedByMeasure": true, "minProgressMeasure": 0.6, "progressWeight": 0.5})")},
               {QStringLiteral("sequencing/activityTree/children/1/completionThreshold"),
                j(R"({"completedByMeasure": false, "minProgressMeasure": 0.9, "progressWeight": 1})")},
           }
        << QString();

    // The 2004 namespaces alone make the version "2004", while schemaVersion becomes an empty
    // string rather than a guess.
    QTest::newRow("2004 known by its namespaces alone")
        << manifest2004(QByteArray(),
                        "  <organizations default=\"o\"><organization identifier=\"o\"><title>T</title>"
                        "<item identifier=\"i\" identifierref=\"r\"><title>I</title></item></organization></organizations>",
                        sco2004("r", "i.html"))
        << all
        << Checks{{QStringLiteral("version"), s("2004")}, {QStringLiteral("schemaVersion"), s("")},
                  {QStringLiteral("sequencing/activityTree/children/0/id"), s("i")}}
        << QString();

    // DEFAULT is a placeholder that each row below replaces with the organization it names as the
    // default.
    const QByteArray twoOrganizations =
        "  <organizations default=\"DEFAULT\">\n"
        "    <organization identifier=\"first\"><title>First</title>\n"
        "      <item identifier=\"f1\" identifierref=\"r1\"><title>F</title></item></organization>\n"
        "    <organization identifier=\"second\"><title>Second</title>\n"
        "      <item identifier=\"s1\" identifierref=\"r2\"><title>S</title></item></organization>\n"
        "  </organizations>";
    const QByteArray twoResources =
        "    <resource identifier=\"r1\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"f.html\"/>\n"
        "    <resource identifier=\"r2\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"s.html\"/>";
    // Only the default organization's items are emitted. 1.2 fields the item leaves out become
    // empty strings, while masteryScore and completionThreshold become null.
    QTest::newRow("two organizations: the default one is played")
        << manifest12(QByteArray(twoOrganizations).replace("DEFAULT", "second"), twoResources) << all
        << Checks{{QStringLiteral("organization"), s("second")},
                  {QStringLiteral("title"), s("Second")},
                  {QStringLiteral("items"), j(R"([{"identifier": "s1", "title": "S", "visible": true,
                       "launch": "s.html", "scormType": "sco", "masteryScore": null, "dataFromLMS": "",
                       "maxTimeAllowed": "", "timeLimitAction": "", "completionThreshold": null, "children": []}])")}}
        << QString();
    // An unknown default falls back to the first organization, with a warning rather than a
    // refusal.
    QTest::newRow("two organizations: a default that does not exist")
        << manifest12(QByteArray(twoOrganizations).replace("DEFAULT", "third"), twoResources) << all
        << Checks{{QStringLiteral("organization"), s("first")}, {QStringLiteral("items/0/identifier"), s("f1")}}
        << QStringLiteral("the default organization 'third' does not exist");

    // Aggregating items without an identifierref get empty launch and scormType at every depth. A
    // schemaversion of "CAM 1.3" still counts as 2004, one resource may serve two items, and the
    // parameters "part=2" are joined with "?" into a.html?part=2.
    QTest::newRow("nested aggregations")
        << manifest2004("CAM 1.3",
                        "  <organizations default=\"o\"><organization identifier=\"o\"><title>Nested</title>\n"
                        "    <item identifier=\"unit\"><title>Unit</title>\n"
                        "      <item identifier=\"module\"><title>Module</title>\n"
                        "        <item identifier=\"lesson\" identifierref=\"ra\"><title>Lesson</title></item>\n"
                        "      </item>\n"
                        "      <item identifier=\"quiz\" identifierref=\"rb\"><title>Quiz</title></item>\n"
                        "    </item>\n"
                        "    <item identifier=\"outro\" identifierref=\"ra\" parameters=\"part=2\"><title>Outro</title></item>\n"
                        "  </organization></organizations>",
                        sco2004("ra", "a.html") + sco2004("rb", "b.html"))
        << all
        << Checks{{QStringLiteral("version"), s("2004")},
                  {QStringLiteral("items/0/launch"), s("")},
                  {QStringLiteral("items/0/scormType"), s("")},
                  {QStringLiteral("items/0/children/0/launch"), s("")},
                  {QStringLiteral("items/0/children/0/children/0/launch"), s("a.html")},
                  {QStringLiteral("items/0/children/1/identifier"), s("quiz")},
                  {QStringLiteral("items/0/children/1/launch"), s("b.html")},
                  {QStringLiteral("items/1/launch"), s("a.html?part=2")},
                  {QStringLiteral("sequencing/activityTree/children/0/children/0/children/0/id"), s("lesson")},
                  {QStringLiteral("sequencing/activityTree/children/0/children/1/id"), s("quiz")},
                  {QStringLiteral("sequencing/activityTree/children/1/id"), s("outro")}}
        << QString();

    // xml:base values chain from the manifest to the resources to the resource. "course/" +
    // "scos/" + "one" + "./index.html" gives course/scos/one/index.html, and "two/deeper/" +
    // "../page.html?x=1" gives course/scos/two/page.html?x=1. A leading "/" ignores every base and
    // loses the slash. The file list holds the paths without the query, since only that part is
    // checked.
    QTest::newRow("xml:base of manifest, resources and resource")
        << QByteArray(manifest12("  <organizations default=\"o\"><organization identifier=\"o\"><title>T</title>\n"
                                 "    <item identifier=\"i1\" identifierref=\"r1\"><title>A</title></item>\n"
                                 "    <item identifier=\"i2\" identifierref=\"r2\"><title>B</title></item>\n"
                                 "    <item identifier=\"i3\" identifierref=\"r3\"><title>C</title></item>\n"
                                 "  </organization></organizations>",
                                 "    <resource identifier=\"r1\" type=\"webcontent\" adlcp:scormtype=\"sco\" xml:base=\"one\" href=\"./index.html\"/>\n"
                                 "    <resource identifier=\"r2\" type=\"webcontent\" adlcp:scormtype=\"sco\" xml:base=\"two/deeper/\" href=\"../page.html?x=1\"/>\n"
                                 "    <resource identifier=\"r3\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"/shared/root.html\"/>"))
               .replace("<manifest identifier", "<manifest xml:base=\"course/\" identifier")
               .replace("<resources>", "<resources xml:base=\"scos/\">")
        << QStringList{QStringLiteral("course/scos/one/index.html"), QStringLiteral("course/scos/two/page.html"),
                       QStringLiteral("shared/root.html")}
        << Checks{{QStringLiteral("items/0/launch"), s("course/scos/one/index.html")},
                  {QStringLiteral("items/1/launch"), s("course/scos/two/page.html?x=1")},
                  {QStringLiteral("items/2/launch"), s("shared/root.html")}}
        << QString();

    // Builds items i0 to i5, each pointing at resource rN and pairing the Nth href with the Nth
    // parameters string.
    QByteArray parameterItems;
    QByteArray parameterResources;
    // Each pair is an href followed by the item's parameters; the escaped "&amp;" arrives at the
    // parser as a plain "&".
    const QList<QPair<QByteArray, QByteArray>> hrefAndParameters = {
        {"a.html", "?x=1"},       {"b.html?p=0", "&amp;x=1"}, {"c.html#top", "x=1"},
        {"d.html#top", "#other"}, {"e.html", "#part2"},       {"f.html?p=0", "??x=1#s"},
    };
    for (int i = 0; i < hrefAndParameters.size(); ++i) {
        const QByteArray n = QByteArray::number(i);
        parameterItems += "    <item identifier=\"i" + n + "\" identifierref=\"r" + n + "\" parameters=\""
            + hrefAndParameters.at(i).second + "\"><title>" + n + "</title></item>\n";
        parameterResources += "    <resource identifier=\"r" + n + "\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\""
            + hrefAndParameters.at(i).first + "\"/>\n";
    }
    QTest::newRow("item parameters join the launch address")
        << manifest12("  <organizations default=\"o\"><organization identifier=\"o\"><title>T</title>\n" + parameterItems
                          + "  </organization></organizations>",
                      parameterResources)
        << QStringList{QStringLiteral("a.html"), QStringLiteral("b.html"), QStringLiteral("c.html"),
                       QStringLiteral("d.html"), QStringLiteral("e.html"), QStringLiteral("f.html")}
        << Checks{{QStringLiteral("items/0/launch"), s("a.html?x=1")},
                  {QStringLiteral("items/1/launch"), s("b.html?p=0&x=1")},
                  {QStringLiteral("items/2/launch"), s("c.html?x=1#top")},
                  {QStringLiteral("items/3/launch"), s("d.html#top")},
                  {QStringLiteral("items/4/launch"), s("e.html#part2")},
                  {QStringLiteral("items/5/launch"), s("f.html?p=0&x=1#s")}}
        << QString();

    // isvisible="false" hides the item both in the item list (visible) and in the activity tree
    // (isVisible).
    QTest::newRow("isvisible=\"false\"")
        << manifest2004("2004 4th Edition",
                        "  <organizations default=\"o\"><organization identifier=\"o\"><title>T</title>\n"
                        "    <item identifier=\"shown\" identifierref=\"r\"><title>A</title></item>\n"
                        "    <item identifier=\"hidden\" identifierref=\"r\" isvisible=\"false\"><title>B</title></item>\n"
                        "  </organization></organizations>",
                        sco2004("r", "a.html"))
        << all
        << Checks{{QStringLiteral("items/0/visible"), true},
                  {QStringLiteral("items/1/visible"), false},
                  {QStringLiteral("sequencing/activityTree/children/0/isVisible"), true},
                  {QStringLiteral("sequencing/activityTree/children/1/isVisible"), false}}
        << QString();

    const QByteArray oneItem = "  <organizations default=\"o\"><organization identifier=\"o\"><title>T</title>\n"
                               "    <item identifier=\"i\" identifierref=\"r\"><title>A</title></item>\n"
                               "  </organization></organizations>";
    // The launch address keeps its percent-encoding, while the file check looks for the decoded
    // name "my page.html".
    QTest::newRow("a percent-encoded href names the decoded file")
        << manifest12(oneItem, "    <resource identifier=\"r\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"my%20page.html\"/>")
        << QStringList{QStringLiteral("my page.html")}
        << Checks{{QStringLiteral("items/0/launch"), s("my%20page.html")}} << QString();

    QTest::newRow("backslashes between folders")
        << manifest12(oneItem, "    <resource identifier=\"r\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"sco\\index.html\"/>")
        << QStringList{QStringLiteral("sco/index.html")}
        << Checks{{QStringLiteral("items/0/launch"), s("sco/index.html")}}
        << QStringLiteral("imsmanifest.xml:11: warning: the href of resource 'r' separates folders with '\\'");

    // An unrecognised scormType is reported and the resource is played as an asset.
    QTest::newRow("an unknown scormType plays as an asset")
        << manifest12(oneItem, "    <resource identifier=\"r\" type=\"webcontent\" adlcp:scormtype=\"lesson\" href=\"a.html\"/>")
        << all << Checks{{QStringLiteral("items/0/scormType"), s("asset")}}
        << QStringLiteral("imsmanifest.xml:11: warning: resource 'r' has the unknown scormType 'lesson'");

    // An item whose resource is a web address gets empty launch and scormType and a warning
    // without a line prefix. The package stays playable because the other item launches a local
    // file.
    QTest::newRow("a web address beside a file of the package")
        << manifest12("  <organizations default=\"o\"><organization identifier=\"o\"><title>T</title>\n"
                      "    <item identifier=\"local\" identifierref=\"r1\"><title>A</title></item>\n"
                      "    <item identifier=\"web\" identifierref=\"r2\"><title>B</title></item>\n"
                      "  </organization></organizations>",
                      "    <resource identifier=\"r1\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"a.html\"/>\n"
                      "    <resource identifier=\"r2\" type=\"webcontent\" adlcp:scormtype=\"asset\" href=\"https://example.org/x\"/>")
        << all
        << Checks{{QStringLiteral("items/0/launch"), s("a.html")}, {QStringLiteral("items/1/launch"), s("")},
                  {QStringLiteral("items/1/scormType"), s("")}}
        << QStringLiteral("resource 'r2' launches 'https://example.org/x', outside the package");

    // An empty file list calls parse without a file check, so a launch file that does not exist is
    // accepted.
    QTest::newRow("no package given: launch files are not checked")
        << manifest12(oneItem, "    <resource identifier=\"r\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"nowhere.html\"/>")
        << QStringList() << Checks{{QStringLiteral("items/0/launch"), s("nowhere.html")}} << QString();

    // Sequencing, mapped to scorm-again's settings.
    QTest::newRow("sequencing: control modes, delivery and randomization")
        << sequenced("<imsss:sequencing><imsss:controlMode choice=\"false\" flow=\"true\"/>"
                     "<imsss:randomizationControls reorderChildren=\"true\" selectCount=\"1\" selectionTiming=\"once\"/>"
                     "<adlseq:constrainedChoiceConsiderations constrainChoice=\"true\"/></imsss:sequencing>",
                     "<imsss:sequencing><imsss:deliveryControls tracked=\"false\" completionSetByContent=\"true\"/>"
                     "</imsss:sequencing>",
                     QByteArray())
        << all
        << Checks{{QStringLiteral("sequencing/activityTree/sequencingControls"),
                   j(R"({"choice": false, "choiceExit": true, "flow": true, "forwardOnly": false,
                        "useCurrentAttemptObjectiveInfo": true, "useCurrentAttemptProgressInfo": true,
                        "reorderChildren": true, "randomizeChildren": true, "selectCount": 1,
                        "selectionTiming": "once", "constrainChoice": true})")},
                  {QStringLiteral("sequencing/activityTree/children/0/deliveryControls"),
                   j(R"({"tracked": false, "completionSetByContent": true, "objectiveSetByContent": false})")},
                  {QStringLiteral("sequencing/activityTree/children/1/sequencingControls"), kDefaultControls},
                  {QStringLiteral("sequencing/activityTree/children/1/deliveryControls"),
                   QJsonValue(QJsonValue::Undefined)}}
        << QString();

    // A postcondition rule with "any" keeps that combination, and rules without one default to
    // "all". An operator appears only when it is "not", and measureThreshold moves into
    // parameters.threshold beside referencedObjective. Preconditions and exit conditions land in
    // their own arrays on the second activity.
    QTest::newRow("sequencing: skip if satisfied, retry unless satisfied, measure threshold")
        << sequenced("<imsss:sequencing><imsss:controlMode choice=\"false\" flow=\"true\"/></imsss:sequencing>",
                     "<imsss:sequencing><imsss:sequencingRules><imsss:postConditionRule>"
                     "<imsss:ruleConditions conditionCombination=\"any\">"
                     "<imsss:ruleCondition operator=\"not\" condition=\"satisfied\"/>"
                     "<imsss:ruleCondition condition=\"objectiveMeasureLessThan\" measureThreshold=\"0.5\" referencedObjective=\"quiz\"/>"
                     "</imsss:ruleConditions><imsss:ruleAction action=\"retry\"/></imsss:postConditionRule>"
                     "</imsss:sequencingRules></imsss:sequencing>",
                     "<imsss:sequencing><imsss:sequencingRules><imsss:preConditionRule><imsss:ruleConditions>"
                     "<imsss:ruleCondition condition=\"satisfied\"/></imsss:ruleConditions>"
                     "<imsss:ruleAction action=\"skip\"/></imsss:preConditionRule>"
                     "<imsss:exitConditionRule><imsss:ruleConditions><imsss:ruleCondition condition=\"completed\"/>"
                     "</imsss:ruleConditions><imsss:ruleAction action=\"exit\"/></imsss:exitConditionRule>"
                     "</imsss:sequencingRules></imsss:sequencing>")
        << all
        << Checks{{QStringLiteral("sequencing/activityTree/children/0/sequencingRules"),
                   j(R"({"postConditionRules": [{"action": "retry", "conditionCombination": "any", "conditions": [
                        {"condition": "satisfied", "operator": "not"},
                        {"condition": "objectiveMeasureLessThan", "referencedObjective": "quiz",
                         "parameters": {"threshold": 0.5}}]}]})")},
                  {QStringLiteral("sequencing/activityTree/children/1/sequencingRules"),
                   j(R"({"preConditionRules": [{"action": "skip", "conditionCombination": "all",
                            "conditions": [{"condition": "satisfied"}]}],
                        "exitConditionRules": [{"action": "exit", "conditionCombination": "all",
                            "conditions": [{"condition": "completed"}]}]})")}}
        << QString();

    // childActivitySet becomes consideration (defaulting to "all"), and activityProgressKnown is
    // renamed progressKnown. A rollup rule without conditionCombination gets "any", unlike
    // sequencing rules. rollupObjectiveSatisfied and objectiveMeasureWeight are stored among the
    // sequencingControls, and the adlseq rollupConsiderations are kept as given.
    QTest::newRow("sequencing: rollup rules")
        << sequenced("<imsss:sequencing><imsss:rollupRules rollupObjectiveSatisfied=\"false\" objectiveMeasureWeight=\"0.5\">"
                     "<imsss:rollupRule childActivitySet=\"atLeastCount\" minimumCount=\"2\">"
                     "<imsss:rollupConditions><imsss:rollupCondition operator=\"not\" condition=\"activityProgressKnown\"/>"
                     "<imsss:rollupCondition condition=\"attempted\"/></imsss:rollupConditions>"
                     "<imsss:rollupAction action=\"incomplete\"/></imsss:rollupRule>"
                     "<imsss:rollupRule><imsss:rollupConditions conditionCombination=\"all\">"
                     "<imsss:rollupCondition condition=\"satisfied\"/></imsss:rollupConditions>"
                     "<imsss:rollupAction action=\"satisfied\"/></imsss:rollupRule>"
                     "</imsss:rollupRules>"
                     "<adlseq:rollupConsiderations requiredForSatisfied=\"ifAttempted\" measureSatisfactionIfActive=\"false\"/>"
                     "</imsss:sequencing>",
                     QByteArray(), QByteArray())
        << all
        << Checks{{QStringLiteral("sequencing/activityTree/rollupRules"),
                   j(R"({"rules": [
                        {"action": "incomplete", "consideration": "atLeastCount", "minimumCount": 2,
                         "conditionCombination": "any",
                         "conditions": [{"condition": "progressKnown", "operator": "not"}, {"condition": "attempted"}]},
                        {"action": "satisfied", "consideration": "all", "conditionCombination": "all",
                         "conditions": [{"condition": "satisfied"}]}]})")},
                  {QStringLiteral("sequencing/activityTree/sequencingControls/rollupObjectiveSatisfied"), false},
                  {QStringLiteral("sequencing/activityTree/sequencingControls/objectiveMeasureWeight"), 0.5},
                  {QStringLiteral("sequencing/activityTree/rollupConsiderations"),
                   j(R"({"requiredForSatisfied": "ifAttempted", "measureSatisfactionIfActive": false})")}}
        << QString();

    // An imsss mapInfo defaults to reading the satisfied status and normalized measure and to
    // writing nothing. An adlseq mapInfo for the same target is merged into that entry, with its
    // own reads defaulting to true. An adlseq mapInfo for a new target such as g.score adds an
    // entry whose imsss reads are false. Objectives default to satisfiedByMeasure false and
    // minNormalizedMeasure 1.
    QTest::newRow("sequencing: objectives with global maps")
        << sequenced(QByteArray(),
                     "<imsss:sequencing><imsss:objectives>"
                     "<imsss:primaryObjective objectiveID=\"main\" satisfiedByMeasure=\"true\">"
                     "<imsss:minNormalizedMeasure>0.8</imsss:minNormalizedMeasure>"
                     "<imsss:mapInfo targetObjectiveID=\"g.main\" writeSatisfiedStatus=\"true\" readNormalizedMeasure=\"false\"/>"
                     "</imsss:primaryObjective>"
                     "<imsss:objective objectiveID=\"extra\"><imsss:mapInfo targetObjectiveID=\"g.extra\"/></imsss:objective>"
                     "</imsss:objectives>"
                     "<adlseq:objectives><adlseq:objective objectiveID=\"extra\">"
                     "<adlseq:mapInfo targetObjectiveID=\"g.extra\" readRawScore=\"false\" writeCompletionStatus=\"true\"/>"
                     "<adlseq:mapInfo targetObjectiveID=\"g.score\" writeRawScore=\"true\"/>"
                     "</adlseq:objective></adlseq:objectives></imsss:sequencing>",
                     "<imsss:sequencing><imsss:objectives><imsss:primaryObjective/></imsss:objectives></imsss:sequencing>")
        << all
        << Checks{{QStringLiteral("sequencing/activityTree/children/0/primaryObjective"),
                   j(R"({"objectiveID": "main", "isPrimary": true, "satisfiedByMeasure": true, "minNormalizedMeasure": 0.8,
                        "mapInfo": [{"targetObjectiveID": "g.main", "readSatisfiedStatus": true,
                            "readNormalizedMeasure": false, "writeSatisfiedStatus": true, "writeNormalizedMeasure": false,
                            "readRawScore": false, "readMinScore": false, "readMaxScore": false,
                            "readCompletionStatus": false, "readProgressMeasure": false,
                            "writeRawScore": false, "writeMinScore": false, "writeMaxScore": false,
                            "writeCompletionStatus": false, "writeProgressMeasure": false}]})")},
                  {QStringLiteral("sequencing/activityTree/children/0/objectives"),
                   j(R"([{"objectiveID": "extra", "satisfiedByMeasure": false, "minNormalizedMeasure": 1,
                        "mapInfo": [
                          {"targetObjectiveID": "g.extra", "readSatisfiedStatus": true, "readNormalizedMeasure": true,
                            "writeSatisfiedStatus": false, "writeNormalizedMeasure": false,
                            "readRawScore": false, "readMinScore": true, "readMaxScore": true,
                            "readCompletionStatus": true, "readProgressMeasure": true,
                            "writeRawScore": false, "writeMinScore": false, "writeMaxScore": false,
                            "writeCompletionStatus": true, "writeProgressMeasure": false},
                          {"targetObjectiveID": "g.score", "readSatisfiedStatus": false, "readNormalizedMeasure": false,
                            "writeSatisfiedStatus": false, "writeNormalizedMeasure": false,
                            "readRawScore": true, "readMinScore": true, "readMaxScore": true,
                            "readCompletionStatus": true, "readProgressMeasure": true,
                            "writeRawScore": true, "writeMinScore": false, "writeMaxScore": false,
                            "writeCompletionStatus": false, "writeProgressMeasure": false}]}])")},
                  // An unnamed primary objective takes the activity's name,
                  // marked as not the manifest's.
                  {QStringLiteral("sequencing/activityTree/children/1/primaryObjective"),
                   j(R"({"objectiveID": "second", "isPrimary": true, "satisfiedByMeasure": false,
                        "minNormalizedMeasure": 1, "unnamed": true})")}}
        << QString();

    // The item's own parts replace the referenced collection entry's parts whole. The first item
    // keeps the collection's controlMode, adds its own attemptLimit, and its preconditions replace
    // the collection's. The second item's controlMode replaces the collection's entirely, so
    // forwardOnly returns to false while the "disabled" rule stays.
    QTest::newRow("sequencing: a collection's definition under the item's own")
        << sequenced(QByteArray(),
                     "<imsss:sequencing IDRef=\"common\"><imsss:limitConditions attemptLimit=\"3\"/>"
                     "<imsss:sequencingRules><imsss:preConditionRule><imsss:ruleConditions>"
                     "<imsss:ruleCondition condition=\"attempted\"/></imsss:ruleConditions>"
                     "<imsss:ruleAction action=\"hiddenFromChoice\"/></imsss:preConditionRule></imsss:sequencingRules>"
                     "</imsss:sequencing>",
                     "<imsss:sequencing IDRef=\"common\"><imsss:controlMode flow=\"true\" choice=\"true\"/></imsss:sequencing>",
                     "  <imsss:sequencingCollection>\n"
                     "    <imsss:sequencing ID=\"common\"><imsss:controlMode flow=\"true\" choice=\"false\" forwardOnly=\"true\"/>\n"
                     "      <imsss:sequencingRules><imsss:preConditionRule><imsss:ruleConditions>"
                     "<imsss:ruleCondition condition=\"always\"/></imsss:ruleConditions>"
                     "<imsss:ruleAction action=\"disabled\"/></imsss:preConditionRule></imsss:sequencingRules>\n"
                     "      <imsss:deliveryControls objectiveSetByContent=\"true\"/>\n"
                     "    </imsss:sequencing>\n"
                     "  </imsss:sequencingCollection>\n")
        << all
        << Checks{{QStringLiteral("sequencing/activityTree/children/0/sequencingControls"),
                   j(R"({"choice": false, "choiceExit": true, "flow": true, "forwardOnly": true,
                        "useCurrentAttemptObjectiveInfo": true, "useCurrentAttemptProgressInfo": true})")},
                  {QStringLiteral("sequencing/activityTree/children/0/attemptLimit"), 3},
                  {QStringLiteral("sequencing/activityTree/children/0/sequencingRules/preConditionRules"),
                   j(R"([{"action": "hiddenFromChoice", "conditionCombination": "all",
                          "conditions": [{"condition": "attempted"}]}])")},
                  {QStringLiteral("sequencing/activityTree/children/0/deliveryControls/objectiveSetByContent"), true},
                  {QStringLiteral("sequencing/activityTree/children/1/sequencingControls"),
                   j(R"({"choice": true, "choiceExit": true, "flow": true, "forwardOnly": false,
                        "useCurrentAttemptObjectiveInfo": true, "useCurrentAttemptProgressInfo": true})")},
                  {QStringLiteral("sequencing/activityTree/children/1/sequencingRules/preConditionRules/0/action"),
                   s("disabled")},
                  {QStringLiteral("sequencing/activityTree/children/1/attemptLimit"), QJsonValue(QJsonValue::Undefined)}}
        << QString();

    // A rule with an unknown condition is dropped. Because it was the activity's only rule,
    // sequencingRules disappears too, and the drop is reported as a non-fatal warning.
    QTest::newRow("sequencing: a rule the player cannot evaluate is left out")
        << sequenced(QByteArray(), QByteArray(),
                     "<imsss:sequencing><imsss:sequencingRules><imsss:preConditionRule><imsss:ruleConditions>"
                     "<imsss:ruleCondition condition=\"sunny\"/></imsss:ruleConditions>"
                     "<imsss:ruleAction action=\"skip\"/></imsss:preConditionRule></imsss:sequencingRules>"
                     "</imsss:sequencing>")
        << all
        << Checks{{QStringLiteral("sequencing/activityTree/children/1/sequencingRules"), QJsonValue(QJsonValue::Undefined)}}
        << QStringLiteral("condition=\"sunny\" is not one of");
}

// Every row must be playable with no fatal problem; the problem list is printed when an assertion
// fails.
void ScormManifestTest::reads()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, files);
    QFETCH(Checks, checks);
    QFETCH(QString, warning);

    const ScormManifest::Result result = parseWith(xml, files);
    const QStringList problems = messages(result);
    QVERIFY2(result.playable, qPrintable(problems.join(QLatin1Char('\n'))));
    QVERIFY(ScormManifest::describeFirstFatal(result).isEmpty());
    // An empty warning column demands no problems at all; otherwise the first problem must contain
    // the text and must not be fatal.
    if (warning.isEmpty()) {
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    } else {
        QVERIFY2(problems.size() >= 1 && problems.first().contains(warning),
                 qPrintable(problems.join(QLatin1Char('\n'))));
        QVERIFY(!result.problems.first().fatal);
    }
    // Compares with QJsonValue equality, so Undefined matches only an absent value. Both sides are
    // wrapped in an array for printing because QJsonDocument only serialises arrays and objects.
    for (const auto& check : checks) {
        const QJsonValue actual = valueAt(result.package, check.first);
        QVERIFY2(actual == check.second,
                 qPrintable(QStringLiteral("%1 is %2, expected %3")
                                .arg(check.first,
                                     QString::fromUtf8(QJsonDocument(QJsonArray{actual}).toJson(QJsonDocument::Compact)),
                                     QString::fromUtf8(QJsonDocument(QJsonArray{check.second}).toJson(QJsonDocument::Compact)))));
    }
}

// Rows of manifests that must be refused, each with the text that marks the line the first fatal
// problem must name.
void ScormManifestTest::refuses_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArray>("at");     // the expected line is the one holding this text
    QTest::addColumn<QString>("message");   // part of the first fatal problem's message

    const QStringList all{QStringLiteral("*")};
    const QByteArray oneItem = "  <organizations default=\"o\"><organization identifier=\"o\"><title>T</title>\n"
                               "    <item identifier=\"i\" identifierref=\"r\"><title>A</title></item>\n"
                               "  </organization></organizations>";
    const QByteArray oneResource = "    <resource identifier=\"r\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"a.html\"/>";

    QTest::newRow("not well-formed")
        << manifest12("  <organizations default=\"o\"><organization identifier=\"o\"><title>T</title>\n"
                      "    <item identifier=\"i\" identifierref=\"r\"><title>A</title>\n"
                      "  </organization></organizations>",
                      oneResource)
        << all << QByteArray("</organization>") << QStringLiteral("not well-formed XML");

    QTest::newRow("empty file") << QByteArray() << all << QByteArray() << QStringLiteral("not well-formed XML");

    QTest::newRow("entity bomb")
        << QByteArray("<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE manifest [\n"
                      "  <!ENTITY lol \"lol\">\n"
                      "  <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
                      "  <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
                      "  <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
                      "  <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
                      "  <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
                      "  <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
                      "  <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
                      "  <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
                      "  <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
                      "]>\n"
                      "<manifest identifier=\"m\"><organizations><organization identifier=\"o\">"
                      "<title>&lol9;</title></organization></organizations></manifest>\n")
        << all << QByteArray("]>") << QStringLiteral("document type declaration (DTD) is not allowed");

    QTest::newRow("external entity")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE manifest [ <!ENTITY secret SYSTEM \"file:///etc/passwd\"> ]>\n"
                      "<manifest identifier=\"m\"><organizations/>&secret;</manifest>\n")
        << all << QByteArray("<!DOCTYPE") << QStringLiteral("document type declaration");

    // Three hundred items nested one per line inside an organization, well past the depth limit.
    QByteArray deep = "<manifest identifier=\"m\" xmlns=\"http://www.imsglobal.org/xsd/imscp_v1p1\">\n"
                      "<organizations default=\"o\"><organization identifier=\"o\"><title>T</title>\n";
    for (int i = 0; i < 300; ++i)
        deep += "<item identifier=\"d" + QByteArray::number(i) + "\">\n";
    for (int i = 0; i < 300; ++i)
        deep += "</item>";
    deep += "</organization></organizations></manifest>\n";
    // The root is level 1, the first item level 4: item d196 is level 200.
    QTest::newRow("deep nesting") << deep << all << QByteArray("\"d197\"")
                                  << QStringLiteral("nested deeper than 200 levels");

    QByteArray large = manifest12(oneItem, oneResource);
    large.insert(large.indexOf("<manifest"), "<!--" + QByteArray(16 * 1024 * 1024, 'x') + "-->\n");
    QTest::newRow("larger than 16 MiB") << large << all << QByteArray() << QStringLiteral("larger than 16 MiB");

    QByteArray many = "<manifest identifier=\"m\"><organizations><organization identifier=\"o\"><title>T</title>\n";
    for (int i = 0; i <= 10000; ++i)
        many += "<item identifier=\"n" + QByteArray::number(i) + "\" identifierref=\"r\"/>\n";
    many += "</organization></organizations><resources>"
            "<resource identifier=\"r\" type=\"webcontent\" scormtype=\"sco\" href=\"a.html\"/></resources></manifest>\n";
    QTest::newRow("more than 10000 items") << many << all << QByteArray("\"n10000\"")
                                           << QStringLiteral("more than 10000 items");

    // A well-formed document with another root element is refused at that element's line.
    QTest::newRow("not a manifest") << QByteArray("<html>\n<body/></html>") << all << QByteArray("<html>")
                                    << QStringLiteral("the root element is <html>");

    // An empty organizations element is reported at its own line, 7.
    QTest::newRow("no organization")
        << manifest12("  <organizations/>", oneResource) << all << QByteArray("<organizations/>")
        << QStringLiteral("the manifest has no organization");

    // An organization whose only item has no identifierref is refused at the organization's line,
    // 8.
    QTest::newRow("no item that can be launched")
        << manifest12("  <organizations default=\"o\">\n    <organization identifier=\"o\"><title>T</title>\n"
                      "    <item identifier=\"i\"><title>Nothing to launch</title></item>\n"
                      "  </organization></organizations>",
                      oneResource)
        << all << QByteArray("<organization identifier") << QStringLiteral("the organization 'o' has no item that can be launched");

    // A dangling identifierref is reported at the item that holds it.
    QTest::newRow("a missing resource")
        << manifest12("  <organizations default=\"o\"><organization identifier=\"o\"><title>T</title>\n"
                      "    <item identifier=\"i\" identifierref=\"r\"><title>A</title></item>\n"
                      "    <item identifier=\"j\" identifierref=\"gone\"><title>B</title></item>\n"
                      "  </organization></organizations>",
                      oneResource)
        << all << QByteArray("identifierref=\"gone\"")
        << QStringLiteral("item 'j' refers to resource 'gone', which the manifest does not have");

    // The file check ignores the query and fragment and matches case-sensitively, so neither
    // sco/Start.html nor start.html satisfies sco/start.html. The message names the path without
    // its query.
    QTest::newRow("a missing launch file")
        << manifest12(oneItem, "    <resource identifier=\"r\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"sco/start.html?x=1#a\"/>")
        << QStringList{QStringLiteral("sco/Start.html"), QStringLiteral("start.html")} << QByteArray("href=\"sco/start.html")
        << QStringLiteral("item 'i' launches 'sco/start.html', which the package does not hold");

    QTest::newRow("a resource without href")
        << manifest12(oneItem, "    <resource identifier=\"r\" type=\"webcontent\" adlcp:scormtype=\"sco\"/>")
        << all << QByteArray("<resource ") << QStringLiteral("has no href to launch");

    // The base "a/" with "../../x.html" climbs one level above the package root.
    QTest::newRow("a launch file outside the package")
        << manifest12(oneItem, "    <resource identifier=\"r\" type=\"webcontent\" adlcp:scormtype=\"sco\" xml:base=\"a/\" href=\"../../x.html\"/>")
        << all << QByteArray("<resource ") << QStringLiteral("points outside the package");

    // Encoded dots are decoded, whatever the case of the hex digits, before the check for climbing
    // out; the message quotes the href as written.
    QTest::newRow("an encoded '..' outside the package")
        << manifest12(oneItem, "    <resource identifier=\"r\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"%2E%2e/x.html\"/>")
        << all << QByteArray("<resource ") << QStringLiteral("item 'i' launches '%2E%2e/x.html', which points outside the package");

    // The loop r2 -> r3 -> r2 is reported at the dependency that closes it. That line alone has
    // two spaces before identifierref, which lets lineOf find it.
    QTest::newRow("a resource loop")
        << manifest12(oneItem,
                      "    <resource identifier=\"r\" type=\"webcontent\" adlcp:scormtype=\"sco\" href=\"a.html\">\n"
                      "      <dependency identifierref=\"r2\"/></resource>\n"
                      "    <resource identifier=\"r2\" type=\"webcontent\" adlcp:scormtype=\"asset\">\n"
                      "      <dependency identifierref=\"r3\"/></resource>\n"
                      "    <resource identifier=\"r3\" type=\"webcontent\" adlcp:scormtype=\"asset\">\n"
                      "      <dependency  identifierref=\"r2\"/></resource>")
        << all << QByteArray("<dependency  identifierref")
        << QStringLiteral("resource dependencies form a loop: r2 -> r3 -> r2");

    QTest::newRow("an item identifier used twice")
        << manifest12("  <organizations default=\"o\"><organization identifier=\"o\"><title>T</title>\n"
                      "    <item identifier=\"i\" identifierref=\"r\"><title>A</title></item>\n"
                      "    <item identifier=\"i\" identifierref=\"r\"><title>B</title></item>\n"
                      "  </organization></organizations>",
                      oneResource)
        << all << QByteArray("<title>B") << QStringLiteral("the identifier 'i' is used twice (also on line 8)");
}

// The first fatal message must start with "imsmanifest.xml:N: ", where N is the marker's line or 1
// when no marker is given.
void ScormManifestTest::refuses()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, files);
    QFETCH(QByteArray, at);
    QFETCH(QString, message);

    const ScormManifest::Result result = parseWith(xml, files);
    QVERIFY(!result.playable);
    const QString first = ScormManifest::describeFirstFatal(result);
    const qint64 line = at.isEmpty() ? 1 : lineOf(xml, at);
    QVERIFY2(first.startsWith(QStringLiteral("imsmanifest.xml:%1: ").arg(line)) && first.contains(message),
             qPrintable(messages(result).join(QLatin1Char('\n'))));
    // The package JSON keeps its shape.
    for (const char* key : {"version", "schemaVersion", "identifier", "title", "organization", "items", "sequencing"})
        QVERIFY2(result.package.contains(QLatin1String(key)), key);
}

// Every prefix of a valid manifest shorter than the end of its closing root tag must be refused as
// not well-formed, from the empty prefix up to one missing only the final '>'.
void ScormManifestTest::truncatedManifestsAreRefused()
{
    const QByteArray xml =
        sequenced("<imsss:sequencing><imsss:controlMode flow=\"true\"/></imsss:sequencing>",
                  "<imsss:sequencing><imsss:objectives><imsss:primaryObjective objectiveID=\"p\">"
                  "<imsss:mapInfo targetObjectiveID=\"g\"/></imsss:primaryObjective></imsss:objectives></imsss:sequencing>",
                  QByteArray());
    // The full manifest must be playable, so any refusal of a prefix is due to truncation alone.
    QVERIFY(ScormManifest::parse(xml).playable);
    // The newline after </manifest> is left out of the range, since a prefix ending at the tag is
    // complete.
    const int end = xml.lastIndexOf("</manifest>") + int(qstrlen("</manifest>"));
    for (int size = 0; size < end; ++size) {
        const ScormManifest::Result result = ScormManifest::parse(xml.left(size));
        QVERIFY2(!result.playable, qPrintable(QString::number(size)));
        QVERIFY2(ScormManifest::describeFirstFatal(result).contains(QLatin1String("not well-formed XML")),
                 qPrintable(QString::number(size)));
    }
}

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(ScormManifestTest)
#include "ScormManifestTest.moc"
