/*
 * Keeps one thread's pending work as a stack linked through m_outer; run() looks only at the
 * innermost entry.
 */
#include "while_rows_written.h"

#include "ProgressCallback.h"

namespace ozu {

namespace {

thread_local WhileRowsWritten* t_current OZU_TLS_MODEL = nullptr;

}  // namespace

WhileRowsWritten::WhileRowsWritten(void (*work)(void*), void* context)
    : m_work(work), m_context(context), m_outer(t_current) {
    t_current = this;
}

WhileRowsWritten::~WhileRowsWritten() { t_current = m_outer; }

void WhileRowsWritten::run() {
    WhileRowsWritten* current = t_current;
    if (current == nullptr || current->m_work == nullptr) return;
    void (*work)(void*) = current->m_work;
    // Cleared before the call, so a run() reached from inside the work finds nothing to start.
    current->m_work = nullptr;
    work(current->m_context);
}

}  // namespace ozu
