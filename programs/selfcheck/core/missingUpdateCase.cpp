// The case MissingUpdate: a locking read that waits for a record lock must
// not come back with the record that was deleted while it waited.

#include "caseSupport.h"

#include <boost/bind/bind.hpp>
#include <boost/thread/thread.hpp>

#include <memory>

namespace qmcheckcore
{

namespace
{

const unsigned short LOCKING_READ = 200;
const int ABOVE_EVERY_ID = 300000;
const unsigned int HEAD_START_MS = 5;

// A server handle makes one attempt on a locked record; the worker's
// handle retries long enough for the holder's delete to let it go.
const short WORKER_LOCK_RETRIES = 10;
const short WORKER_LOCK_WAIT_MS = 100;

class worker
{
public:
    nstable* table;
    explicit worker(nstable* tb) : table(tb) {}
    void run() { table->seekLessThan(false, LOCKING_READ); }
};

} // namespace

void testMissingUpdate(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    heldDatabase db2;
    QMCHECK_NEED_SECOND(db2);
    connectSecond(db2.get());
    db2->open(testUri(_T("test"), _T("test")), 0, -2, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "db2->open stat = " << db2->stat());
    heldTable tb2(db2->openTable(_T("user"), 0, true, nullptr, nullptr));
    QMCHECK_NEED_SECOND_TABLE(tb2);
    // After the table's open, which sets a server handle's retries to none.
    db2->setLockWaitCount(WORKER_LOCK_RETRIES);
    db2->setLockWaitTime(WORKER_LOCK_WAIT_MS);
    std::unique_ptr<worker> w(new worker(tb2.get()));

    tb->setFV((short)0, ABOVE_EVERY_ID);
    tb2->setFV((short)0, ABOVE_EVERY_ID);
    tb->seekLessThan(false, LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekLessThan");
    if (tb->stat() == 0)
    {
        std::unique_ptr<boost::thread> thread(new boost::thread(boost::bind(&worker::run, w.get())));
        zelk::rtl::sleepMs(HEAD_START_MS);
        const int deleted = fieldInt(tb.get(), 0);
        tb->del(false);
        thread->join();
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->insert");
        BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekLessThan");
        const int read = fieldInt(tb2.get(), 0);
        BOOST_CHECK_MESSAGE(deleted != read, "value v = " << deleted << " bad = " << read);
        tb2->unlock();
    }

    w.reset();
    tb.release();
    tb2.release();
    db2.destroy();
}

} // namespace qmcheckcore
