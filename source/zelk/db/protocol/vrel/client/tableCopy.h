#pragma once
// Copying records between two open tables whose definitions may differ.
//
// The copy works on record images: each side is an open handle whose data
// buffer holds the unpacked image of its definition. Fields are matched by
// name (buildFieldMap); a matched field is copied as bytes when both
// definitions agree on its type and length, cut to the destination's
// maximum for two varying fields, and converted by value otherwise. What
// only a table knows (clearing its buffer, converting a value, inserting
// through its hooks, filtered reads) comes in as functions.

#include "database.h"

#include <zelk/db/protocol/vrel/blobData.h>
#include <zelk/db/protocol/vrel/schemaRecords.h>

#include <functional>


namespace zelk::db::protocol::vrel::client
{

// Fills map (COPY_FIELD_MAP_SIZE entries; the source's fields beyond that
// are not copied) and returns whether a matched destination field is a blob
// (types 50, 51, 60, 61).
bool buildFieldMap(const tabledef& dest, const tabledef& src, fieldChnageInfo* map);

class fielddefs;

// Copies the mapped fields of a source image into a destination image
// (images start with their null bytes): the bytes when both definitions
// agree (or the destination has type 53), the value cut to the
// destination's maximum for two varying fields (a blob then names the
// source's data, which must outlive the write), and the value through
// UTF-16 text otherwise; then the null flag. destFds and srcFds are the
// field lists whose conversion state (text buffers, converters, blob
// handles) the field views use.
void copyFieldImages(const tabledef& dest, unsigned char* destImage, const fielddefs* destFds,
                     const tabledef& src, const unsigned char* srcImage, const fielddefs* srcFds,
                     const fieldChnageInfo* map);

// One record copy.
struct recordCopy
{
    nstable* dest = nullptr;
    nstable* src = nullptr;
    bool turbo = false;
    // 0 or more: that key; -1 physical order; -3 from the record in the
    // source's buffer; other negative values: filtered reads.
    short keyNum = -1;
    // Records skipped for duplicates before the copy fails; -1: rescue mode
    // (also reads past damaged records).
    int maxSkip = -1;
    // Bulk insert on the destination.
    bool bulk = false;
    std::function<void()> clearDest;
    // Copies the current source record into the destination's buffer.
    std::function<void()> copyFields;
    // Inserts the destination's buffer (default: dest->insert(true)).
    std::function<void()> insert;
    // Filtered reads (keyNum other than -1, -3 and 0 or more).
    std::function<void()> firstFiltered;
    std::function<void()> nextFiltered;
    // Progress: (total, done, cancel); total -1 reports records skipped in
    // rescue mode.
    std::function<void(int, int, bool&)> progress;
};

// Runs the copy: 0 on success (the source ended normally), -1 when the
// progress function cancelled, -8 when a record does not fit the
// destination's buffer in turbo mode, else the failing status.
short copyRecords(const recordCopy& c);

// The records readable backwards from the last one in physical order; the
// source is left on the last of them. 0 when nothing could be read.
int countFromEnd(nstable* src);

// The conversion's temporary file: the table's path cut at the first "."
// after "dbfile=" (or after the start), then "_conv_dest_tmp".
_tstring convertDestPath(const _TCHAR* tablePath);
// Where the old file waits on the local engine: the path without its
// extension, then "_conv_src.tmp".
_tstring convertSourcePath(const _TCHAR* tablePath);
// Preallocated pages for a converted file of that many records (at least
// 1, at most 65535).
uint16_t convertPreAlloc(unsigned int records, const tabledef& td);

} // namespace zelk::db::protocol::vrel::client
