// Work the calling thread may do while a worker writes the rows of a write:
// the write driver hands it in, the row pipeline runs it once its last row
// is queued, when the calling thread would otherwise only wait for the
// worker. Work nobody ran is done by whoever needs its result.
#ifndef OZU_WHILE_ROWS_WRITTEN_H
#define OZU_WHILE_ROWS_WRITTEN_H

namespace ozu {

// Installs `work(context)` for the writes this thread makes while the
// object lives (a write started from a progress CallBack on this thread
// gets its own and gives the outer one back when it ends).
class WhileRowsWritten {
public:
    WhileRowsWritten(void (*work)(void*), void* context);
    ~WhileRowsWritten();
    WhileRowsWritten(const WhileRowsWritten&) = delete;
    WhileRowsWritten& operator=(const WhileRowsWritten&) = delete;

    // Runs this thread's work, once; nothing when there is none.
    static void run();

private:
    void (*m_work)(void*);
    void* m_context;
    WhileRowsWritten* m_outer;
};

}  // namespace ozu

#endif
