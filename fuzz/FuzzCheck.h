#pragma once
// What every fuzz target shares: a broken invariant ends the run like a crash (libFuzzer keeps
// the input), and notices raised by the code under test go nowhere.
#include "services/Notice.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>

/// Fails with `what` and `detail` when `ok` is false; the detail is only worked out then, so a
/// check costs nothing on the millions of inputs that pass it.
#define FUZZ_CHECK(ok, what, ...)                                                                            \
    do {                                                                                                     \
        if (!(ok))                                                                                           \
            ::fuzz::fail(what __VA_OPT__(, ) __VA_ARGS__);                                                   \
    } while (false)

namespace fuzz
{

/// Prints what went wrong and aborts, so libFuzzer saves the input that did it.
[[noreturn]] inline void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "Invariant broken: %s\n", what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "%s\n", detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

/// A text shown with its control characters and non-ASCII characters escaped.
inline QString shown(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'\\' && c != u'"')
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out + u'"';
}

/// Swallows the errors and notices of the code under test (the default sink writes each to stderr).
class SilentNotices : public INoticeSink
{
public:
    void showError(const QString &) override {}
    void showInfo(const QString &) override {}
    int confirm(const QString &) override { return answerCode(Answer::No); }
};

inline void silenceNotices()
{
    static SilentNotices sink;
    setNoticeSink(&sink);
}

} // namespace fuzz
