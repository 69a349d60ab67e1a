#pragma once
// The one object through which active tables and statement lists reach a
// database and its open tables, whether the database is their own or
// borrowed from the connection pool.
//
// The order of the virtual operations is fixed: the client library and the
// statement library call them through the table of virtual functions
// compiled into other deliverables. Append nothing in between.

#include "nsdatabase.h"

#include <zelk/rtl/tchar.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace zelk::db::protocol::vrel::client
{

class database;
class table;
struct uriOpenParams;

class idatabaseManager
{
public:
    virtual ~idatabaseManager() {}
    virtual void reset(int waitSec) = 0;
    // The open table of that name (case-sensitive), opened on first use.
    virtual boost::shared_ptr<client::table> table(const _TCHAR* name) = 0;
    virtual database* db() const = 0;
    // Null parameters: the statement names no URI.
    virtual void use(const uriOpenParams* param = nullptr) = 0;
    virtual void unUse() = 0;
    virtual void setOption(int64_t v) = 0;
    virtual int64_t option() = 0;
    virtual void beginTrn(short bias) = 0;
    virtual void endTrn() = 0;
    virtual void abortTrn() = 0;
    // The transaction nesting count (0: none).
    virtual int enableTrn() = 0;
    virtual void beginSnapshot(short bias, binlogPos* bpos) = 0;
    virtual void endSnapshot() = 0;
    // The database's URI, password included (nsdatabase::uri).
    virtual const _TCHAR* uri() const = 0;
    virtual char mode() const = 0;
    virtual bool isOpened() const = 0;
    virtual short stat() const = 0;
    // The 16-byte client id.
    virtual unsigned char* clientID() const = 0;
};

} // namespace zelk::db::protocol::vrel::client
