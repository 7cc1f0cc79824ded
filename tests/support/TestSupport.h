#pragma once
// Helpers shared by the test suites: answering modal dialogs, writing screenshots.
#include <QString>
#include <functional>

class QWidget;
class QDialog;

namespace testsupport
{

/// How long a test waits for a modal widget by default. Generous: a connect to a missing
/// local file goes on to a Firebird server when one runs on the machine, and is slower then.
constexpr int DefaultModalTimeoutMs = 30000;

/// Whether a watched-for modal widget must come.
enum class Modal { Required, Optional };

/// Runs `answer` on the first active modal widget that `match` accepts, once it is shown
/// (polled from the event loop), so a test can call a function that blocks in exec().
/// Deadlines run in real time. A Required one that does not come within timeoutMs fails the
/// current test, and a modal widget open then, or shown later in the same test, is closed so
/// the test cannot hang; so is one still open timeoutMs after its answer. An Optional one
/// just ends at its deadline. A watcher never outlives the test function that made it.
void watchModal(std::function<bool(QWidget *)> match, std::function<void(QWidget *)> answer, int timeoutMs,
                const char *what, Modal expectation = Modal::Required);

/// Runs `answer` on the next active modal widget once it is shown (see watchModal).
void whenModal(std::function<void(QWidget *modal)> answer, int timeoutMs = DefaultModalTimeoutMs);

/// Clicks the first QAbstractButton of `w` whose text (without '&') equals `caption`.
/// Returns false when there is none.
bool clickButton(QWidget *w, const QString &caption);

/// Folder where screenshots go: $CLEANSE_SCREENSHOT_DIR or <build>/screenshots.
QString screenshotDir();

/// Grabs `w` and writes it as <screenshotDir>/<name>.png; returns the path.
QString writeScreenshot(QWidget *w, const QString &name);

} // namespace testsupport
