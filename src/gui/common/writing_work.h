#pragma once

#include <atomic>
#include <memory>

namespace orsanel {

// The work behind the window that may still write to the store: a BODACC fetch that will store
// what it brings (even in a dismissed company dialog), the score recalculation, the user's own
// writes waiting their turn. A restore refuses while any of it runs: it would write into the
// restored data, where the same ids may name other companies. GUI thread and workers.
class WritingWork {
public:
    // Counts as running from its creation to its destruction.
    using Token = std::shared_ptr<void>;
    static Token begin()
    {
        running_count().fetch_add(1);
        return Token(nullptr, [](void*) { running_count().fetch_sub(1); });
    }
    static bool running() { return running_count().load() > 0; }

private:
    static std::atomic<int>& running_count()
    {
        static std::atomic<int> count{0};
        return count;
    }
};

}  // namespace orsanel
