// When a GDI object goes: stock objects never; an object still selected into a device context
// is deleted once it is deselected (the delete itself succeeds); otherwise at once. Backends keep
// one of these in each pen and bitmap record and free the object when it says so.
#pragma once

namespace qv::model {

class CGdiLifetime {
 public:
  enum class Delete { Refused, Now, Deferred, Stock };

  explicit CGdiLifetime(bool stock = false) : m_bStock(stock) {}

  bool IsStock() const { return m_bStock; }
  bool IsSelected() const { return m_nSelections > 0; }
  // Deleted while selected: it still draws for the contexts that hold it, but cannot be
  // selected again or deleted twice.
  bool IsDeletePending() const { return m_bDeletePending; }
  bool IsUsable() const { return !m_bDeletePending; }

  // DeleteObject: Now means free it at once.
  Delete OnDelete() {
    if (m_bStock) return Delete::Stock;
    if (m_bDeletePending) return Delete::Refused;
    if (m_nSelections > 0) {
      m_bDeletePending = true;
      return Delete::Deferred;
    }
    return Delete::Now;
  }
  void OnSelect() { ++m_nSelections; }
  // True when the object is to be freed now: the last context let go of a deleted one.
  bool OnDeselect() {
    if (m_nSelections > 0) --m_nSelections;
    return m_nSelections == 0 && m_bDeletePending;
  }

 private:
  bool m_bStock;
  int m_nSelections = 0;
  bool m_bDeletePending = false;
};

}  // namespace qv::model
