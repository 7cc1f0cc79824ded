#include "services/uProgress.h"

#include "services/frm_progress.h"
#include "services/uLog.h"

#include <QCoreApplication>

TProgress::TProgress(TProgressOptions options, bool isVisible) : p(std::make_unique<TfmProgress>())
{
    int style = 3;
    if (options == TProgressOptions(poSpinner))
        style = 1;
    else if (options == TProgressOptions(poBar))
        style = 2;
    p->SetStyle(style);
    if (isVisible) {
        p->show();
        QCoreApplication::processEvents();
    }
}

TProgress::~TProgress()
{
    if (p)
        p->hide();
    p.reset();
}

void TProgress::InitialiseProgress(qint32 max)
{
    if (p)
        p->InitialiseProgress(qint64(max));
}

void TProgress::StepProgress()
{
    if (p)
        p->StepProgress();
}

void TProgress::SetProgress(qint64 value)
{
    if (p)
        p->SetProgress(value);
}

void TProgress::setMainStatus(const QString &text)
{
    writeLog(text, 1, QString());
    if (p)
        p->SetBaseStatus(text);
}

void TProgress::setMinorStatus(const QString &text)
{
    if (p)
        p->SetMinorStatus(text);
}

void TProgress::Show()
{
    if (p)
        p->show();
}

void TProgress::Hide()
{
    if (p)
        p->hide();
}

void TProgress::Close()
{
    if (p)
        p->close();
}

std::unique_ptr<IProgress> TProgressWindowFactory::createProgress(TProgressOptions options, bool isVisible)
{
    return std::make_unique<TProgress>(options, isVisible);
}
