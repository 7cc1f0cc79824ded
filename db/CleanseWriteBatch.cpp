/*
 * Sends a list of write steps to the database in batches. Where sendsBlocks() holds for the
 * connection, each batch becomes one execute block whose loop picks each step's statement by
 * index; otherwise runEach() runs the steps one at a time on a query per statement. The first
 * runBatch() calls describe(). It prepares each statement to gather the union of parameter names
 * with their declared types and maps each statement's parameters into that union, then shrinks the
 * batch size until the block fits the engine's limits. prepare() builds a block for a given number
 * of slots and is redone only when a batch needs more slots than the current block has. Callers
 * advance `first` by the count each call returns.
 */
#include "db/CleanseWriteBatch.h"

#include "platform/sql/FbConnection.h"
#include "platform/sql/FbError.h"
#include "platform/sql/FbQuery.h"

#include <QRegularExpression>
#include <algorithm>

namespace cleansedb
{

namespace
{

// Name of the block input that carries slot `key`'s statement index; slot 3 gives "K3_S".
// describe() rejects statement parameters starting with "K" and a digit, so these cannot clash
// with them.
QString stepParam(int key)
{
    return QStringLiteral("K%1_S").arg(key);
}

// The engine takes at most 64 KB of statement text and of input message; a margin is kept.
constexpr qsizetype kMaxBlockText = 60000;
constexpr qsizetype kMaxBlockInput = 60000;

// The bytes a parameter of this PSQL type takes in the input message, at most.
qsizetype declaredBytes(const QString &type)
{
    // Unanchored, so it matches both CHAR(n) and VARCHAR(n); the captured digits are the length in
    // characters.
    static const QRegularExpression text(QStringLiteral("CHAR\\((\\d+)\\)"));
    const QRegularExpressionMatch m = text.match(type);
    if (!m.hasMatch())
        return 16; // a number, date, time or blob id with its null flag
    const qsizetype chars = m.captured(1).toLongLong();
    // Bytes per character follow the character set named in the declaration; a declaration naming
    // neither set counts one byte per character.
    const int perChar = type.contains(QLatin1String("UTF8"))          ? 4
                        : type.contains(QLatin1String("UNICODE_FSS")) ? 3
                                                                      : 1;
    // Worked example: "VARCHAR(50) CHARACTER SET UTF8" gives 50 * 4 + 4 = 204 bytes.
    return chars * perChar + 4;
}

} // namespace

// A batch size below 1 is raised to 1, so each call that has steps left runs at least one of them.
BatchWrite::BatchWrite(FbConnection &connection, const QStringList &statements, int batchSize)
    : fConnection(connection), fStatements(statements), fBatchSize(std::max(1, batchSize))
{
}

BatchWrite::~BatchWrite() = default;

// Each statement's description: prepared on a query of its own, so the block declares exactly
// the types the statements take.
void BatchWrite::describe()
{
    // Each statement is prepared on a throwaway query and closed again; only its parameter names
    // and declarations are kept.
    for (const QString &text : std::as_const(fStatements)) {
        FbQuery one(fConnection);
        one.setSQL(text);
        one.prepare();
        QList<int> mine;
        for (int i = 0; i < one.paramCount(); ++i) {
            const QString name = one.params(i).name();
            // The block itself declares KEY_COUNT, KEY_INDEX and STEP, and inputs named "K" plus
            // digits, so a statement parameter with one of these names would collide with them.
            // The check throws before any batch is sent.
            if (name == QLatin1String("KEY_COUNT") || name == QLatin1String("KEY_INDEX") ||
                name == QLatin1String("STEP") || name.contains(QRegularExpression(QStringLiteral("^K[0-9]"))))
                throw FbError(QStringLiteral("The parameter name %1 is taken by the batch block").arg(name));
            // A name already seen keeps its first slot and the type declared there; for example,
            // two statements that both use :ID share union index 0.
            qsizetype at = fParamNames.indexOf(name);
            if (at < 0) {
                at = fParamNames.size();
                fParamNames << name;
                fParamTypes << one.paramDeclaration(i);
            }
            // `mine` lists union indexes in the statement's own parameter order. runBatch() pairs
            // this list with step.values by position.
            mine << int(at);
        }
        one.close();
        fStatementParams << mine;
    }
    fDescribed = true;
    // A statement with many parameters (an insert of every column) takes fewer steps a batch,
    // so the block stays within the engine's limits on a statement's text and its input.
    qsizetype stepBytes = 4;
    // stepBytes is one step's share of the input message: 4 for the step's index plus the declared
    // size of every parameter in the union, because each slot declares all of them.
    for (const QString &type : std::as_const(fParamTypes))
        stepBytes += declaredBytes(type);
    // Shrinks by a fifth, rounding down, until both the text and the input fit, or 1 is reached.
    // With stepBytes 500: 200 → 160 → 128 → 102, and it stops there because 102 * 500 = 51000 is
    // within 60000, while 128 * 500 = 64000 is not.
    while (fBatchSize > 1 &&
           (blockText(fBatchSize).toUtf8().size() > kMaxBlockText || stepBytes * fBatchSize > kMaxBlockInput))
        fBatchSize = std::max(1, fBatchSize * 4 / 5);
}

QString BatchWrite::blockText(int keys) const
{
    // A block for fewer steps than a batch holds when the whole list is shorter: a short list
    // needs no parameters it would leave null.
    QStringList inputs{QStringLiteral("KEY_COUNT integer = :KEY_COUNT")};
    // Maps KEY_INDEX to that slot's step input; for 2 keys it reads "STEP = case KEY_INDEX when 0
    // then K0_S when 1 then K1_S end;".
    QString pickStep = QStringLiteral("    STEP = case KEY_INDEX");
    for (int k = 0; k < keys; ++k) {
        inputs << QStringLiteral("%1 integer = :%1").arg(stepParam(k));
        pickStep += QStringLiteral(" when %1 then %2").arg(k).arg(stepParam(k));
    }
    // batchKeyParams() supplies the per-slot value inputs, their declared variables and the picks
    // that copy the current slot's values. The picks run after STEP is chosen, inside the loop.
    const BatchKeyParams params = batchKeyParams(fParamNames, fParamTypes, keys);
    inputs += params.inputs;
    const QString picks = pickStep + QStringLiteral(" end;\n") + params.picks;
    const QString declares =
        QStringLiteral("declare variable KEY_INDEX integer;\ndeclare variable STEP integer;\n") +
        params.declares;
    // An if / else-if chain on STEP, with each statement's text inserted unchanged, so each step
    // runs only the statement its index names.
    QString runs;
    for (int s = 0; s < fStatements.size(); ++s)
        runs += QStringLiteral("    %1if (STEP = %2) then\n      %3;\n")
                    .arg(s == 0 ? QString() : QStringLiteral("else "))
                    .arg(s)
                    .arg(fStatements.at(s));
    // The loop runs KEY_COUNT times rather than `keys` times, so a batch shorter than the prepared
    // block executes only its filled slots.
    return QStringLiteral("execute block (%1)\nas\n%2begin\n  KEY_INDEX = 0;\n"
                          "  while (KEY_INDEX < KEY_COUNT) do\n  begin\n%3%4"
                          "    KEY_INDEX = KEY_INDEX + 1;\n  end\nend")
        .arg(inputs.join(QStringLiteral(",\n  ")), declares, picks, runs);
}

// Replaces any earlier block query; fBlockKeys records how many slots the new one has, and
// runBatch() binds exactly that many.
void BatchWrite::prepare(int keys)
{
    fBlockSql = blockText(keys);
    fBlock = std::make_unique<FbQuery>(fConnection);
    fBlock->setSQL(fBlockSql);
    fBlockKeys = keys;
}

qsizetype BatchWrite::runBatch(const QList<WriteStep> &steps, qsizetype first)
{
    // Nothing past the end returns 0, which lets a caller's loop stop.
    if (first >= steps.size())
        return 0;
    // Per-key connections skip describe() and the block entirely.
    if (!sendsBlocks(fConnection))
        return runEach(steps, first);
    if (!fDescribed)
        describe();
    // Example: with a batch size of 100, 250 steps and first = 200, wanted is 50.
    const int wanted = int(std::min<qsizetype>(fBatchSize, steps.size() - first));
    // The block is rebuilt only when it is too small. After a batch of 100, the same 100-slot
    // block serves a final batch of 50.
    if (!fBlock || wanted > fBlockKeys)
        prepare(wanted);
    // count can be below fBlockKeys; the block's loop is told the smaller number through
    // KEY_COUNT.
    const qsizetype count = std::min<qsizetype>(fBlockKeys, steps.size() - first);
    fBlock->close();
    fBlock->paramByName(u"KEY_COUNT").setAsInteger(count);
    for (int k = 0; k < fBlockKeys; ++k) {
        FbParam &stepIndex = fBlock->paramByName(stepParam(k));
        // Slots past count get null inputs; the block's loop stops at KEY_COUNT before reading
        // them.
        if (k >= count) {
            stepIndex.clear();
            for (int p = 0; p < fParamNames.size(); ++p)
                fBlock->paramByName(batchKeyParam(k, p)).clear();
            continue;
        }
        const WriteStep &step = steps.at(first + k);
        if (step.statement < 0 || step.statement >= fStatements.size())
            throw FbError(QStringLiteral("Step %1 names no statement").arg(first + k));
        stepIndex.setAsInteger(step.statement);
        const QList<int> &mine = fStatementParams.at(step.statement);
        // A step must give exactly one value for each distinct parameter of its statement.
        if (size_t(mine.size()) != step.values.size())
            throw FbError(QStringLiteral("Step %1 has %2 values for %3 parameters")
                              .arg(first + k)
                              .arg(step.values.size())
                              .arg(mine.size()));
        // Every union parameter of the slot is cleared first, so one the step's statement does not
        // take carries no value left over from an earlier batch.
        for (int p = 0; p < fParamNames.size(); ++p)
            fBlock->paramByName(batchKeyParam(k, p)).clear();
        for (qsizetype i = 0; i < mine.size(); ++i)
            bindBatchValue(fBlock->paramByName(batchKeyParam(k, mine.at(i))), step.values[size_t(i)]);
    }
    // One execution runs the whole batch; if any step fails, the exception propagates and the
    // batch's count is not returned.
    fBlock->execSQL();
    fBlock->close();
    return count;
}

qsizetype BatchWrite::runEach(const QList<WriteStep> &steps, qsizetype first)
{
    // Queries are created on first use, one per statement in statement order, so fOnes' index
    // equals step.statement.
    if (fOnes.empty())
        for (const QString &text : std::as_const(fStatements)) {
            fOnes.push_back(std::make_unique<FbQuery>(fConnection));
            fOnes.back()->setSQL(text);
        }
    // Same count rule as a block batch, but each step is a round trip of its own.
    const qsizetype count = std::min<qsizetype>(fBatchSize, steps.size() - first);
    for (qsizetype i = first; i < first + count; ++i) {
        const WriteStep &step = steps.at(i);
        if (step.statement < 0 || step.statement >= fStatements.size())
            throw FbError(QStringLiteral("Step %1 names no statement").arg(i));
        FbQuery &one = *fOnes[size_t(step.statement)];
        if (size_t(one.paramCount()) != step.values.size())
            throw FbError(QStringLiteral("Step %1 has %2 values for %3 parameters")
                              .arg(i)
                              .arg(step.values.size())
                              .arg(one.paramCount()));
        // Values bind by position, in the statement's parameter order.
        for (int p = 0; p < one.paramCount(); ++p)
            bindBatchValue(one.params(p), step.values[size_t(p)]);
        one.execSQL();
    }
    return count;
}

} // namespace cleansedb
