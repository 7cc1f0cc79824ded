#pragma once
// The command-line proposal: steps one and two run read-only, printed as CSV.
#include "app/ReviewRows.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace cleanse
{

class CleanseWorkflow;

/// The report's header row (no line break).
extern const QString kReportHeader;

/// One CSV field quoted the RFC 4180 way: in double quotes, with inner quotes doubled,
/// only when it holds a comma, a quote or a line break.
QString csvField(const QString &value);

/// True when a spreadsheet would read a cell starting this way as a formula: it starts with
/// "=", "+", "-", "@", a tab or a carriage return.
bool startsLikeFormula(QStringView value);

/// A text cell as csvField writes it, with a "'" put before a text that startsLikeFormula, so
/// a spreadsheet shows it as text rather than evaluating it. Numbers are written as they are.
QString csvText(const QString &value);

/// The report of the working sets as they stand: the header row, then per ticked supplier in
/// list order its own row (product columns empty, proposed "retire") followed by its product
/// rows; move_to and new_price are left empty for the operator; every line ended by CR LF.
/// Codes, names and descriptions are written through csvText.
QString reportCsv(const QList<SupplierRow> &suppliers, const QList<ProductRow> &products);
/// reportCsv of the working sets of `wf`.
QString reportCsv(CleanseWorkflow &wf);

/// The review as the operator left it, in the report's form: every matched supplier (an
/// unticked one as keep), sell_price as the store had it, and the decisions in proposed,
/// move_to and new_price (the edited price of a moved product). The plan reader reads it back.
QString reviewCsv(const QList<SupplierRow> &suppliers, const QList<ProductRow> &products);
/// reviewCsv of the working sets of `wf`.
QString reviewCsv(CleanseWorkflow &wf);

/// The review as a whole plan: the row naming the open database and the list, then reviewCsv.
QString reviewPlan(CleanseWorkflow &wf);

/// One line: how many suppliers and products the cleanse would retire, how many products it
/// would keep, and how many of those would be left without an active supplier.
QString reportSummary(CleanseWorkflow &wf);

} // namespace cleanse
