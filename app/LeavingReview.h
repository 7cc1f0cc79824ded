#pragma once
// The questions before the wizard window loses the review's decisions: on Back, and on closing,
// where the product list's review is saved to be offered again instead.
#include <optional>

namespace cleanse
{

class CleanseWorkflow;

class WorkingSets;

/// Before Back leaves the supplier list (or, with `fromProducts`, the product list): whether the
/// operator agrees to lose its decisions; nothing when there are none to lose.
std::optional<bool> askGoingBack(WorkingSets &review, bool fromProducts);
/// Before the window closes on the supplier list (or, with `onProducts`, the product list): asks
/// when decisions would be lost, and on the product list saves the review to its autosave file.
/// True when the window may close.
bool mayCloseReview(CleanseWorkflow &wf, bool onProducts);

} // namespace cleanse
