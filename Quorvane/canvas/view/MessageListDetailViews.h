// The detail popover of the in-node message list shows the activity
// monitor's detail view; the controls build before the monitor's views, so
// the canvas, which sees both, hands the list that view.
#pragma once

namespace qv {

// Installs the monitor's detail view as the message list's detail view
// factory (once; later calls change nothing).
void installMessageListDetailViews();

}  // namespace qv
