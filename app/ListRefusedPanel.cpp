/*
 * Builds the refused-list panel: a selectable, word-wrapped message above two wizard buttons.
 * showProblem fills in the message and place lays the panel out.
 */
#include "app/ListRefusedPanel.h"

#include "app/WizardLook.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

namespace cleanse
{

ListRefusedPanel::ListRefusedPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnListRefused"));
    text = new QLabel(this);
    text->setObjectName(QStringLiteral("lbListRefused"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reload = wizardButton(QStringLiteral("Reload"), "cmReloadList", this);
    other = wizardButton(QStringLiteral("Other file..."), "cmOtherList", this);
}

void ListRefusedPanel::showProblem(const QString &problem)
{
    text->setText(problem + QStringLiteral("\n\nMend the file and choose \"Reload\", or "
                                           "choose \"Other file...\" to use another list."));
}

void ListRefusedPanel::place(const QRect &area)
{
    setGeometry(area);
    // The label takes all but the bottom 48 pixels, which hold the 40-pixel button row and an
    // 8-pixel gap; max keeps its height at zero on a panel shorter than 48.
    text->setGeometry(0, 0, width(), std::max(0, height() - 48));
    reload->setGeometry(0, height() - 40, 110, 40);
    other->setGeometry(118, height() - 40, 110, 40);
}

} // namespace cleanse
