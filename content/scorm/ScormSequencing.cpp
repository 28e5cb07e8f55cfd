// SPDX-License-Identifier: Apache-2.0
#include "ScormSequencing.h"

#include <QJsonArray>
#include <QSet>
#include <QStringList>

namespace ScormSequencing {

namespace {

using Ns = ManifestTree::Ns;

// The closed token lists that token() checks against. A value is trimmed and then matched exactly
// and case-sensitively, so condition="Satisfied" is refused with a warning. kRuleConditions lists
// what pre, exit and post condition rules may test.
const QStringList kRuleConditions = {
    QStringLiteral("satisfied"),
    QStringLiteral("objectiveStatusKnown"),
    QStringLiteral("objectiveMeasureKnown"),
    QStringLiteral("objectiveMeasureGreaterThan"),
    QStringLiteral("objectiveMeasureLessThan"),
    QStringLiteral("completed"),
    QStringLiteral("activityProgressKnown"),
    QStringLiteral("attempted"),
    QStringLiteral("attemptLimitExceeded"),
    QStringLiteral("timeLimitExceeded"),
    QStringLiteral("outsideAvailableTimeRange"),
    QStringLiteral("always"),
};
// Only these actions make a preConditionRule usable. rules() drops any rule whose action is from
// another list, for example "exit" in a preConditionRule.
const QStringList kPreActions = {QStringLiteral("skip"), QStringLiteral("disabled"),
                                 QStringLiteral("hiddenFromChoice"), QStringLiteral("stopForwardTraversal")};
// An exitConditionRule has this single action. A rule naming any other action is dropped with a
// warning.
const QStringList kExitActions = {QStringLiteral("exit")};
const QStringList kPostActions = {QStringLiteral("exitParent"), QStringLiteral("exitAll"), QStringLiteral("retry"),
                                  QStringLiteral("retryAll"), QStringLiteral("continue"), QStringLiteral("previous")};
// These are the actions of a rollupRule. rollupRules() drops a rule whose action is not among
// them.
const QStringList kRollupActions = {QStringLiteral("satisfied"), QStringLiteral("notSatisfied"),
                                    QStringLiteral("completed"), QStringLiteral("incomplete")};
const QStringList kChildActivitySets = {QStringLiteral("all"), QStringLiteral("any"), QStringLiteral("none"),
                                        QStringLiteral("atLeastCount"), QStringLiteral("atLeastPercent")};
// These are the values of randomizationTiming and selectionTiming. An unlisted value leaves its
// key out of the controls, because randomizationControls passes a null fallback.
const QStringList kTimings = {QStringLiteral("never"), QStringLiteral("once"), QStringLiteral("onEachNewAttempt")};
const QStringList kRequirements = {QStringLiteral("always"), QStringLiteral("ifAttempted"),
                                   QStringLiteral("ifNotSkipped"), QStringLiteral("ifNotSuspended")};
// conditionCombination defaults differ by caller: "all" for sequencing rules and "any" for rollup
// rules.
const QStringList kCombinations = {QStringLiteral("all"), QStringLiteral("any")};
// Only "not" is ever written into a condition. "noOp" and an absent operator both leave the key
// out.
const QStringList kOperators = {QStringLiteral("noOp"), QStringLiteral("not")};

// Rollup conditions: the manifest's tokens and scorm-again's names for
// them; the time conditions have no rollup counterpart there.
QString rollupCondition(const QString& token)
{
    // These six tokens pass through unchanged, and "activityProgressKnown" becomes
    // "progressKnown". Anything else yields an empty string, for example "always",
    // "objectiveMeasureGreaterThan" or "timeLimitExceeded", and rollupRules then drops the whole
    // rule.
    static const QStringList same = {QStringLiteral("satisfied"),         QStringLiteral("objectiveStatusKnown"),
                                     QStringLiteral("objectiveMeasureKnown"), QStringLiteral("completed"),
                                     QStringLiteral("attempted"),         QStringLiteral("attemptLimitExceeded")};
    if (same.contains(token))
        return token;
    if (token == QLatin1String("activityProgressKnown"))
        return QStringLiteral("progressKnown");
    return QString();
}

// Maps one activity's sequencing elements into fields of *m_activity. One instance serves one call
// of apply(), and run() is meant to be called once: it seeds m_controls and appends to
// m_objectives and m_extended without clearing them.
class Mapper
{
public:
    // Holds a reference to values and its tree, and a pointer to activity, without taking
    // ownership. apply() uses a temporary Mapper, so all of them outlive it.
    Mapper(const ManifestValues& values, QJsonObject* activity)
        : m_values(values)
        , m_tree(values.tree())
        , m_activity(activity)
    {
    }

    // own and shared are element indices into the tree, and a negative index stands for none.
    // Parts of own take precedence over those of shared.
    void run(int own, int shared);

private:
    // A token attribute from a closed list; fallback (may be null) when it
    // is absent or not in the list, the latter with a warning.
    QString token(int element, const QString& name, const QStringList& allowed, const QString& fallback) const;

    void controlMode(int element);
    void sequencingRules(int element);
    QJsonArray rules(int parent, const QString& name, const QStringList& actions);
    void limitConditions(int element);
    void rollupRules(int element);
    void objectives(int element);
    QJsonObject objective(int element, bool primary);
    void extendedObjectives(int element);
    void randomizationControls(int element);
    void deliveryControls(int element);
    void constrainedChoice(int element);
    void rollupConsiderations(int element);
    void finishObjectives();

    const ManifestValues& m_values;
    const ManifestTree& m_tree;
    QJsonObject* m_activity;
    // Collects the sequencingControls that controlMode, rollupRules, randomizationControls and
    // constrainedChoice set. It is written to the activity only at the end of run(), so every part
    // can still change it.
    QJsonObject m_controls;
    // The primary objective. It stays empty until objectives() finds a primaryObjective, and an
    // empty object means the activity gets no primaryObjective field.
    QJsonObject m_primary;
    // The named non-primary objectives in document order. QJsonArray holds them by value, so an
    // edit goes through a copy that is written back.
    QJsonArray m_objectives;
    // adlseq:objectives, applied once every objective is known.
    QVector<int> m_extended;
};

// A null attribute means it is absent, which gives the fallback without a warning. A present value
// that is not in the list gives the fallback with a warning quoting at most 60 characters of the
// raw value. For example, action=" skip " yields "skip", and action="jump" yields the fallback.
QString Mapper::token(int element, const QString& name, const QStringList& allowed, const QString& fallback) const
{
    const QString value = m_tree.attribute(element, name);
    if (value.isNull())
        return fallback;
    const QString trimmed = value.trimmed();
    if (allowed.contains(trimmed))
        return trimmed;
    m_values.warn(element, QStringLiteral("%1=\"%2\" is not one of %3")
                               .arg(name, value.left(60), allowed.join(QStringLiteral(", "))));
    return fallback;
}

// Runs the parts in effect and then finalises objectives. sequencingControls is inserted last,
// after every part has had its chance to change m_controls.
void Mapper::run(int own, int shared)
{
    // Manifest defaults of the control modes, overwritten by controlMode.
    m_controls.insert(QStringLiteral("choice"), true);
    m_controls.insert(QStringLiteral("choiceExit"), true);
    m_controls.insert(QStringLiteral("flow"), false);
    m_controls.insert(QStringLiteral("forwardOnly"), false);
    m_controls.insert(QStringLiteral("useCurrentAttemptObjectiveInfo"), true);
    m_controls.insert(QStringLiteral("useCurrentAttemptProgressInfo"), true);

    // The parts in effect: the element's own, then those of the collection's
    // definition that it does not redefine (part by part, as a whole).
    QVector<int> parts;
    // Each key combines a namespace number and a local name, so imsss:objectives and
    // adlseq:objectives count as different kinds and redefining one does not hide the other. For
    // example, own holding imsss:controlMode and shared holding imsss:controlMode plus
    // imsss:rollupRules gives own's controlMode and shared's rollupRules.
    QSet<QString> ownKinds;
    auto kind = [this](int element) {
        return QString::number(int(m_tree.at(element).ns)) + QLatin1Char(':') + m_tree.at(element).name;
    };
    if (own >= 0) {
        for (int child : m_tree.at(own).children) {
            parts.append(child);
            ownKinds.insert(kind(child));
        }
    }
    if (shared >= 0) {
        for (int child : m_tree.at(shared).children) {
            if (!ownKinds.contains(kind(child)))
                parts.append(child);
        }
    }

    // Parts are handled in the order collected, the own element's first. Unknown elements and
    // other namespaces are passed over without a warning.
    for (int part : parts) {
        const ManifestTree::Element& e = m_tree.at(part);
        if (e.ns == Ns::ImsSs) {
            if (e.name == QLatin1String("controlMode"))
                controlMode(part);
            else if (e.name == QLatin1String("sequencingRules"))
                sequencingRules(part);
            else if (e.name == QLatin1String("limitConditions"))
                limitConditions(part);
            else if (e.name == QLatin1String("rollupRules"))
                rollupRules(part);
            else if (e.name == QLatin1String("objectives"))
                objectives(part);
            else if (e.name == QLatin1String("randomizationControls"))
                randomizationControls(part);
            else if (e.name == QLatin1String("deliveryControls"))
                deliveryControls(part);
        } else if (e.ns == Ns::AdlSeq) {
            // adlseq:objectives is only recorded here. It refers to objectives by ID, and the
            // imsss:objectives it names may come in a later part, such as the shared definition's,
            // so it is applied after the loop.
            if (e.name == QLatin1String("constrainedChoiceConsiderations"))
                constrainedChoice(part);
            else if (e.name == QLatin1String("rollupConsiderations"))
                rollupConsiderations(part);
            else if (e.name == QLatin1String("objectives"))
                m_extended.append(part);
        }
    }
    // Runs once every objective is known. finishObjectives then names an unnamed primary and fills
    // the flags that are left out.
    for (int part : m_extended)
        extendedObjectives(part);
    finishObjectives();
    m_activity->insert(QStringLiteral("sequencingControls"), m_controls);
}

// Each flag is read with its current value as the default, so an attribute left out keeps what
// run() seeded. For example, flow="true" alone changes only flow.
void Mapper::controlMode(int element)
{
    for (const char* name : {"choice", "choiceExit", "flow", "forwardOnly", "useCurrentAttemptObjectiveInfo",
                             "useCurrentAttemptProgressInfo"}) {
        const QString key = QString::fromLatin1(name);
        m_controls.insert(key, m_values.boolean(element, key, m_controls.value(key).toBool()));
    }
}

// Each of the three arrays is written only when it has at least one usable rule. When all three
// are empty, no sequencingRules key is added at all.
void Mapper::sequencingRules(int element)
{
    QJsonObject result;
    const QJsonArray pre = rules(element, QStringLiteral("preConditionRule"), kPreActions);
    const QJsonArray exit = rules(element, QStringLiteral("exitConditionRule"), kExitActions);
    const QJsonArray post = rules(element, QStringLiteral("postConditionRule"), kPostActions);
    if (!pre.isEmpty())
        result.insert(QStringLiteral("preConditionRules"), pre);
    if (!exit.isEmpty())
        result.insert(QStringLiteral("exitConditionRules"), exit);
    if (!post.isEmpty())
        result.insert(QStringLiteral("postConditionRules"), post);
    if (!result.isEmpty())
        m_activity->insert(QStringLiteral("sequencingRules"), result);
}

// Builds the rules of one kind. A rule needs a ruleConditions and a ruleAction child, and only the
// first of each is read. It also needs an action from actions and at least one condition, and
// every one of its conditions must be known.
QJsonArray Mapper::rules(int parent, const QString& name, const QStringList& actions)
{
    QJsonArray result;
    for (int rule : m_tree.children(parent, Ns::ImsSs, name)) {
        const int conditionsElement = m_tree.firstChild(rule, Ns::ImsSs, QStringLiteral("ruleConditions"));
        const int actionElement = m_tree.firstChild(rule, Ns::ImsSs, QStringLiteral("ruleAction"));
        if (conditionsElement < 0 || actionElement < 0) {
            m_values.warn(rule, QStringLiteral("<%1> without <ruleConditions> and <ruleAction> is ignored").arg(name));
            continue;
        }
        const QString action = token(actionElement, QStringLiteral("action"), actions, QString());
        if (action.isNull()) {
            m_values.warn(actionElement, QStringLiteral("a <%1> needs an action of %2; the rule is ignored")
                                             .arg(name, actions.join(QStringLiteral(", "))));
            continue;
        }
        QJsonArray conditions;
        bool usable = true;
        // A single unknown condition drops the entire rule, not just that condition, because
        // keeping the rest would change what the rule tests.
        for (int c : m_tree.children(conditionsElement, Ns::ImsSs, QStringLiteral("ruleCondition"))) {
            const QString condition = token(c, QStringLiteral("condition"), kRuleConditions, QString());
            if (condition.isNull()) {
                m_values.warn(c, QStringLiteral("a rule condition without a known condition; the rule is ignored"));
                usable = false;
                break;
            }
            QJsonObject json{{QStringLiteral("condition"), condition}};
            // An operator that is absent or not in kOperators counts as noOp. An invalid one also
            // warns.
            if (token(c, QStringLiteral("operator"), kOperators, QStringLiteral("noOp")) == QLatin1String("not"))
                json.insert(QStringLiteral("operator"), QStringLiteral("not"));
            // An empty referencedObjective is left out rather than written as an empty string.
            const QString referenced = m_tree.attribute(c, QStringLiteral("referencedObjective"));
            if (!referenced.isEmpty())
                json.insert(QStringLiteral("referencedObjective"), referenced);
            if (condition == QLatin1String("objectiveMeasureGreaterThan")
                || condition == QLatin1String("objectiveMeasureLessThan")) {
                // scorm-again reads the measure threshold as "threshold".
                json.insert(QStringLiteral("parameters"),
                            QJsonObject{{QStringLiteral("threshold"),
                                         m_values.decimal(c, QStringLiteral("measureThreshold"), 0.0)}});
            }
            conditions.append(json);
        }
        if (!usable)
            continue;
        // A ruleConditions element without ruleCondition children leaves nothing to test, so the
        // rule is dropped.
        if (conditions.isEmpty()) {
            m_values.warn(conditionsElement, QStringLiteral("a rule without conditions is ignored"));
            continue;
        }
        result.append(QJsonObject{
            {QStringLiteral("action"), action},
            {QStringLiteral("conditionCombination"),
             token(conditionsElement, QStringLiteral("conditionCombination"), kCombinations, QStringLiteral("all"))},
            {QStringLiteral("conditions"), conditions},
        });
    }
    return result;
}

// attemptLimit is kept only when positive, so 0 or an absent value writes nothing. It is stored as
// a double because JSON numbers are doubles. The two durations are passed on as trimmed text, not
// parsed.
void Mapper::limitConditions(int element)
{
    const qint64 attempts = m_values.integer(element, QStringLiteral("attemptLimit"));
    if (attempts > 0)
        m_activity->insert(QStringLiteral("attemptLimit"), double(attempts));
    for (const char* name : {"attemptAbsoluteDurationLimit", "activityAbsoluteDurationLimit"}) {
        const QString key = QString::fromLatin1(name);
        const QString value = m_tree.attribute(element, key).trimmed();
        if (!value.isEmpty())
            m_activity->insert(key, value);
    }
}

// The attributes on rollupRules itself go into the controls only when present.
// objectiveMeasureWeight is clamped to 0..1, so "1.5" becomes 1.0 and "-0.2" becomes 0.0.
void Mapper::rollupRules(int element)
{
    for (const char* name : {"rollupObjectiveSatisfied", "rollupProgressCompletion"}) {
        const QString key = QString::fromLatin1(name);
        if (m_tree.hasAttribute(element, key))
            m_controls.insert(key, m_values.boolean(element, key, true));
    }
    if (m_tree.hasAttribute(element, QStringLiteral("objectiveMeasureWeight")))
        m_controls.insert(QStringLiteral("objectiveMeasureWeight"),
                          qBound(0.0, m_values.decimal(element, QStringLiteral("objectiveMeasureWeight"), 1.0), 1.0));

    QJsonArray result;
    for (int rule : m_tree.children(element, Ns::ImsSs, QStringLiteral("rollupRule"))) {
        const int conditionsElement = m_tree.firstChild(rule, Ns::ImsSs, QStringLiteral("rollupConditions"));
        const int actionElement = m_tree.firstChild(rule, Ns::ImsSs, QStringLiteral("rollupAction"));
        if (conditionsElement < 0 || actionElement < 0) {
            m_values.warn(rule, QStringLiteral("<rollupRule> without <rollupConditions> and <rollupAction> is ignored"));
            continue;
        }
        const QString action = token(actionElement, QStringLiteral("action"), kRollupActions, QString());
        if (action.isNull()) {
            m_values.warn(actionElement, QStringLiteral("a <rollupRule> needs an action of %1; the rule is ignored")
                                             .arg(kRollupActions.join(QStringLiteral(", "))));
            continue;
        }
        QJsonArray conditions;
        bool usable = true;
        for (int c : m_tree.children(conditionsElement, Ns::ImsSs, QStringLiteral("rollupCondition"))) {
            // This local named token hides the member function token(). That is why the operator
            // lookup below calls this->token.
            const QString token = m_tree.attribute(c, QStringLiteral("condition")).trimmed();
            const QString condition = rollupCondition(token);
            if (condition.isEmpty()) {
                m_values.warn(c, QStringLiteral("the rollup condition \"%1\" is not supported; the rule is ignored")
                                     .arg(token.left(60)));
                usable = false;
                break;
            }
            QJsonObject json{{QStringLiteral("condition"), condition}};
            if (this->token(c, QStringLiteral("operator"), kOperators, QStringLiteral("noOp")) == QLatin1String("not"))
                json.insert(QStringLiteral("operator"), QStringLiteral("not"));
            conditions.append(json);
        }
        if (!usable)
            continue;
        if (conditions.isEmpty()) {
            m_values.warn(conditionsElement, QStringLiteral("a rollup rule without conditions is ignored"));
            continue;
        }
        // consideration comes from childActivitySet and defaults to "all". The condition
        // combination defaults to "any", unlike the "all" used for sequencing rules.
        QJsonObject json{
            {QStringLiteral("action"), action},
            {QStringLiteral("consideration"),
             token(rule, QStringLiteral("childActivitySet"), kChildActivitySets, QStringLiteral("all"))},
            {QStringLiteral("conditionCombination"),
             token(conditionsElement, QStringLiteral("conditionCombination"), kCombinations, QStringLiteral("any"))},
            {QStringLiteral("conditions"), conditions},
        };
        // minimumCount is written whenever integer() returns zero or more, so an explicit 0 is
        // kept. minimumPercent is clamped to 0..1: "0.75" stays and "2" becomes 1.0.
        const qint64 count = m_values.integer(rule, QStringLiteral("minimumCount"));
        if (count >= 0)
            json.insert(QStringLiteral("minimumCount"), double(count));
        if (m_tree.hasAttribute(rule, QStringLiteral("minimumPercent")))
            json.insert(QStringLiteral("minimumPercent"),
                        qBound(0.0, m_values.decimal(rule, QStringLiteral("minimumPercent"), 0.0), 1.0));
        result.append(json);
    }
    // The rules are nested under a "rules" key, and the key is written only when at least one rule
    // survived.
    if (!result.isEmpty())
        m_activity->insert(QStringLiteral("rollupRules"), QJsonObject{{QStringLiteral("rules"), result}});
}

// The primary objective is kept even without an ID, because finishObjectives names it. Another
// objective without an ID is dropped, since no rule or adlseq:objective could refer to it.
void Mapper::objectives(int element)
{
    const int primary = m_tree.firstChild(element, Ns::ImsSs, QStringLiteral("primaryObjective"));
    if (primary >= 0)
        m_primary = objective(primary, true);
    for (int other : m_tree.children(element, Ns::ImsSs, QStringLiteral("objective"))) {
        const QJsonObject json = objective(other, false);
        if (json.value(QStringLiteral("objectiveID")).toString().isEmpty()) {
            m_values.warn(other, QStringLiteral("an <objective> without objectiveID is ignored"));
            continue;
        }
        m_objectives.append(json);
    }
}

// Builds one objective. The ID is trimmed and may be empty, and satisfiedByMeasure defaults to
// false.
QJsonObject Mapper::objective(int element, bool primary)
{
    QJsonObject json;
    json.insert(QStringLiteral("objectiveID"), m_tree.attribute(element, QStringLiteral("objectiveID")).trimmed());
    if (primary)
        json.insert(QStringLiteral("isPrimary"), true);
    json.insert(QStringLiteral("satisfiedByMeasure"), m_values.boolean(element, QStringLiteral("satisfiedByMeasure"), false));
    const int measure = m_tree.firstChild(element, Ns::ImsSs, QStringLiteral("minNormalizedMeasure"));
    // measure is negative when there is no minNormalizedMeasure child. A null result from
    // decimalText, which is given the bounds -1 and 1, is replaced by 1.0.
    const QJsonValue minimum = m_values.decimalText(measure, -1.0, 1.0);
    json.insert(QStringLiteral("minNormalizedMeasure"), minimum.isNull() ? 1.0 : minimum.toDouble());
    QJsonArray maps;
    // Each mapInfo defaults to reading satisfaction and measure and to writing neither. A mapInfo
    // without a target is skipped with a warning.
    for (int map : m_tree.children(element, Ns::ImsSs, QStringLiteral("mapInfo"))) {
        const QString target = m_tree.attribute(map, QStringLiteral("targetObjectiveID")).trimmed();
        if (target.isEmpty()) {
            m_values.warn(map, QStringLiteral("a <mapInfo> without targetObjectiveID is ignored"));
            continue;
        }
        maps.append(QJsonObject{
            {QStringLiteral("targetObjectiveID"), target},
            {QStringLiteral("readSatisfiedStatus"), m_values.boolean(map, QStringLiteral("readSatisfiedStatus"), true)},
            {QStringLiteral("readNormalizedMeasure"), m_values.boolean(map, QStringLiteral("readNormalizedMeasure"), true)},
            {QStringLiteral("writeSatisfiedStatus"), m_values.boolean(map, QStringLiteral("writeSatisfiedStatus"), false)},
            {QStringLiteral("writeNormalizedMeasure"),
             m_values.boolean(map, QStringLiteral("writeNormalizedMeasure"), false)},
        });
    }
    // With no usable map the objective gets no mapInfo key, and finishObjectives then passes it
    // through unchanged.
    if (!maps.isEmpty())
        json.insert(QStringLiteral("mapInfo"), maps);
    return json;
}

// The shared fields beyond satisfaction and measure (scores, completion,
// progress) that adlseq:mapInfo adds; without it none of them is shared.
const char* const kExtendedReads[] = {"readRawScore", "readMinScore", "readMaxScore", "readCompletionStatus",
                                      "readProgressMeasure"};
// Extended reads default to true and extended writes to false when an adlseq:mapInfo is present.
// finishObjectives sets every one that is still missing to false.
const char* const kExtendedWrites[] = {"writeRawScore", "writeMinScore", "writeMaxScore", "writeCompletionStatus",
                                       "writeProgressMeasure"};

// Matches each adlseq:objective by ID: first against the primary, only when the ID is non-empty,
// then among m_objectives. When IDs repeat, the last match wins because the loop keeps overwriting
// index.
void Mapper::extendedObjectives(int element)
{
    for (int objective : m_tree.children(element, Ns::AdlSeq, QStringLiteral("objective"))) {
        const QString id = m_tree.attribute(objective, QStringLiteral("objectiveID")).trimmed();
        QJsonObject* target = nullptr;
        int index = -1;
        if (!id.isEmpty() && m_primary.value(QStringLiteral("objectiveID")).toString() == id)
            target = &m_primary;
        for (int i = 0; !target && i < m_objectives.size(); ++i) {
            if (m_objectives.at(i).toObject().value(QStringLiteral("objectiveID")).toString() == id)
                index = i;
        }
        // The primary is edited in place through target. A named objective is edited as a local
        // copy, which is written back into m_objectives at the end of the iteration.
        QJsonObject other = index >= 0 ? m_objectives.at(index).toObject() : QJsonObject();
        if (index >= 0)
            target = &other;
        if (!target) {
            m_values.warn(objective, QStringLiteral("adlseq:objective \"%1\" names no objective of this activity")
                                         .arg(id.left(100)));
            continue;
        }
        QJsonArray maps = target->value(QStringLiteral("mapInfo")).toArray();
        for (int map : m_tree.children(objective, Ns::AdlSeq, QStringLiteral("mapInfo"))) {
            const QString targetId = m_tree.attribute(map, QStringLiteral("targetObjectiveID")).trimmed();
            if (targetId.isEmpty()) {
                m_values.warn(map, QStringLiteral("a <mapInfo> without targetObjectiveID is ignored"));
                continue;
            }
            int at = -1;
            // An existing map with the same target is merged: its four base flags stay, and the
            // extended flags are added. The last matching entry wins.
            for (int i = 0; i < maps.size(); ++i) {
                if (maps.at(i).toObject().value(QStringLiteral("targetObjectiveID")).toString() == targetId)
                    at = i;
            }
            // A target named only in adlseq gets all four base flags false, so it shares only the
            // fields the adlseq:mapInfo turns on. For example, targetObjectiveID="g" with no imsss
            // mapInfo for g reads the raw score but not the satisfied status.
            QJsonObject json = at >= 0 ? maps.at(at).toObject()
                                       : QJsonObject{{QStringLiteral("targetObjectiveID"), targetId},
                                                     {QStringLiteral("readSatisfiedStatus"), false},
                                                     {QStringLiteral("readNormalizedMeasure"), false},
                                                     {QStringLiteral("writeSatisfiedStatus"), false},
                                                     {QStringLiteral("writeNormalizedMeasure"), false}};
            for (const char* name : kExtendedReads)
                json.insert(QString::fromLatin1(name), m_values.boolean(map, QString::fromLatin1(name), true));
            for (const char* name : kExtendedWrites)
                json.insert(QString::fromLatin1(name), m_values.boolean(map, QString::fromLatin1(name), false));
            if (at >= 0)
                maps[at] = json;
            else
                maps.append(json);
        }
        target->insert(QStringLiteral("mapInfo"), maps);
        if (index >= 0)
            m_objectives[index] = other;
    }
}

void Mapper::finishObjectives()
{
    // complete fills each missing extended flag with false. Maps that came only from imsss:mapInfo
    // therefore share just satisfaction and measure, and objectives without maps are returned as
    // they are.
    auto complete = [](QJsonObject objective) {
        QJsonArray maps = objective.value(QStringLiteral("mapInfo")).toArray();
        if (maps.isEmpty())
            return objective;
        for (int i = 0; i < maps.size(); ++i) {
            QJsonObject map = maps.at(i).toObject();
            // scorm-again shares the extended fields unless told not to.
            for (const char* name : kExtendedReads) {
                if (!map.contains(QString::fromLatin1(name)))
                    map.insert(QString::fromLatin1(name), false);
            }
            for (const char* name : kExtendedWrites) {
                if (!map.contains(QString::fromLatin1(name)))
                    map.insert(QString::fromLatin1(name), false);
            }
            maps[i] = map;
        }
        objective.insert(QStringLiteral("mapInfo"), maps);
        return objective;
    };
    if (!m_primary.isEmpty()) {
        // An unnamed primary objective cannot be referenced by rules; it
        // still needs a name in scorm-again: the activity's, unless another
        // objective of the activity already uses it.
        if (m_primary.value(QStringLiteral("objectiveID")).toString().isEmpty()) {
            // The name is checked against every other objective in order, and "#primary" is
            // appended on each match. For example, an activity id "intro" alongside an objective
            // "intro" gives "intro#primary".
            QString name = m_activity->value(QStringLiteral("id")).toString();
            for (const QJsonValue& other : qAsConst(m_objectives)) {
                if (other.toObject().value(QStringLiteral("objectiveID")).toString() == name)
                    name += QStringLiteral("#primary");
            }
            m_primary.insert(QStringLiteral("objectiveID"), name);
            // Not the manifest's name: the player lists in cmi.objectives
            // only the objectives the manifest names.
            m_primary.insert(QStringLiteral("unnamed"), true);
        }
        // The primaryObjective key exists only when a primaryObjective element was read.
        m_activity->insert(QStringLiteral("primaryObjective"), complete(m_primary));
    }
    if (!m_objectives.isEmpty()) {
        QJsonArray all;
        for (const QJsonValue& objective : qAsConst(m_objectives))
            all.append(complete(objective.toObject()));
        m_activity->insert(QStringLiteral("objectives"), all);
    }
}

// The timings are added only when valid, and selectCount is kept even when it is 0.
// reorderChildren is written under both keys with the same value.
void Mapper::randomizationControls(int element)
{
    const QString randomization = token(element, QStringLiteral("randomizationTiming"), kTimings, QString());
    if (!randomization.isNull())
        m_controls.insert(QStringLiteral("randomizationTiming"), randomization);
    const QString selection = token(element, QStringLiteral("selectionTiming"), kTimings, QString());
    if (!selection.isNull())
        m_controls.insert(QStringLiteral("selectionTiming"), selection);
    const qint64 count = m_values.integer(element, QStringLiteral("selectCount"));
    if (count >= 0)
        m_controls.insert(QStringLiteral("selectCount"), double(count));
    if (m_tree.hasAttribute(element, QStringLiteral("reorderChildren"))) {
        const bool reorder = m_values.boolean(element, QStringLiteral("reorderChildren"), false);
        m_controls.insert(QStringLiteral("reorderChildren"), reorder);
        m_controls.insert(QStringLiteral("randomizeChildren"), reorder);
    }
}

// All three keys are always written, with tracked defaulting to true and the other two to false. A
// later deliveryControls part would overwrite the whole object.
void Mapper::deliveryControls(int element)
{
    m_activity->insert(QStringLiteral("deliveryControls"),
                       QJsonObject{
                           {QStringLiteral("tracked"), m_values.boolean(element, QStringLiteral("tracked"), true)},
                           {QStringLiteral("completionSetByContent"),
                            m_values.boolean(element, QStringLiteral("completionSetByContent"), false)},
                           {QStringLiteral("objectiveSetByContent"),
                            m_values.boolean(element, QStringLiteral("objectiveSetByContent"), false)},
                       });
}

// Only attributes that are present change the controls. An absent one leaves any earlier value
// untouched.
void Mapper::constrainedChoice(int element)
{
    for (const char* name : {"preventActivation", "constrainChoice"}) {
        const QString key = QString::fromLatin1(name);
        if (m_tree.hasAttribute(element, key))
            m_controls.insert(key, m_values.boolean(element, key, false));
    }
}

// Only valid requiredFor tokens are kept, and measureSatisfactionIfActive defaults to true. No
// rollupConsiderations key is written when nothing was found.
void Mapper::rollupConsiderations(int element)
{
    QJsonObject json;
    for (const char* name : {"requiredForSatisfied", "requiredForNotSatisfied", "requiredForCompleted",
                             "requiredForIncomplete"}) {
        const QString key = QString::fromLatin1(name);
        const QString value = token(element, key, kRequirements, QString());
        if (!value.isNull())
            json.insert(key, value);
    }
    if (m_tree.hasAttribute(element, QStringLiteral("measureSatisfactionIfActive")))
        json.insert(QStringLiteral("measureSatisfactionIfActive"),
                    m_values.boolean(element, QStringLiteral("measureSatisfactionIfActive"), true));
    if (!json.isEmpty())
        m_activity->insert(QStringLiteral("rollupConsiderations"), json);
}

} // namespace

// The Mapper lives only for this call, and all results land in *activity. Any of its fields that
// the parts do not set are left as they were.
void apply(const ManifestValues& values, int own, int shared, QJsonObject* activity)
{
    Mapper(values, activity).run(own, shared);
}

} // namespace ScormSequencing
