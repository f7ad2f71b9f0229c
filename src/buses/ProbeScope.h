#pragma once

// Whether the transaction this thread runs now is a probe (kalo::probe, and so every address of
// a scan): Bridge marks its TransferRecord so, and observers count probes apart from transfers,
// since a NACK is a probe's ordinary answer, not a failure.

namespace kalo::detail {

inline thread_local bool probingNow = false;

/// Marks the transactions of its lifetime, on this thread, as probes.
class ProbeScope {
  public:
    ProbeScope() : outer_(probingNow) { probingNow = true; }
    ~ProbeScope() { probingNow = outer_; }
    ProbeScope(const ProbeScope&) = delete;
    ProbeScope& operator=(const ProbeScope&) = delete;

  private:
    bool outer_;
};

}  // namespace kalo::detail
