// Batches layer changes: while a Transaction lives (they nest), changes are
// held and each changed tree's host hears once, when the outermost one ends.
// Implicit animation is off; a duration may be set for the changes that ask
// for one, and is shown instantly (no layer animates here).
#pragma once

#include <functional>
#include <memory>

namespace qv::ui {

class Transaction {
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    static bool isActive();
    // Kept for the code that sets them; changes show at once either way.
    static void setDisableActions(bool disable);
    static bool disableActions();
    static void setAnimationDuration(double seconds);
    static double animationDuration();

    // Runs fn inside one transaction.
    static void run(const std::function<void()>& fn) {
        Transaction t;
        fn();
    }

    // For layers: queue a host notification until commit (or run it now when
    // no transaction is open).
    static void noteChanged(const std::shared_ptr<std::function<void()>>& notify);
};

}  // namespace qv::ui
