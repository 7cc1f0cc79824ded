#pragma once
// Helpers shared by the test suites: answering modal dialogs, writing screenshots.
#include <QString>
#include <functional>

class QWidget;
class QDialog;

namespace testsupport {

/// Runs `answer` on the next active modal widget once it is shown (polled from the
/// event loop), so a test can call a function that blocks in exec().
/// Fails the current test if no modal widget appears within timeoutMs.
void whenModal(std::function<void(QWidget *modal)> answer, int timeoutMs = 5000);

/// Clicks the first QAbstractButton of `w` whose text (without '&') equals `caption`.
/// Returns false when there is none.
bool clickButton(QWidget *w, const QString &caption);

/// Folder where screenshots go: $CLEANSE_SCREENSHOT_DIR or <build>/screenshots.
QString screenshotDir();

/// Grabs `w` and writes it as <screenshotDir>/<name>.png; returns the path.
QString writeScreenshot(QWidget *w, const QString &name);

} // namespace testsupport
