/*
 * Sends core code's messages to the sink installed with setNoticeSink. When none is installed, a
 * built-in sink prints them to stderr and answers every question No.
 */
#include "services/Notice.h"

#include <cstdio>

namespace
{

class StderrSink final : public INoticeSink
{
public:
    void showError(const QString &msg) override { std::fprintf(stderr, "Error: %s\n", qPrintable(msg)); }
    void showInfo(const QString &msg) override { std::fprintf(stderr, "%s\n", qPrintable(msg)); }
    int confirm(const QString &msg) override
    {
        // No operator can answer here, so the prompt is printed together with the refusal it gets.
        std::fprintf(stderr, "%s (answered No)\n", qPrintable(msg));
        return answerCode(Answer::No);
    }
};

StderrSink g_defaultSink;
INoticeSink *g_sink = nullptr;

} // namespace

void setNoticeSink(INoticeSink *sink)
{
    g_sink = sink;
}

INoticeSink &noticeSink()
{
    return g_sink ? *g_sink : g_defaultSink;
}
