#pragma once
// The library's one exception type.
//
// It carries the status (sign-extended from 16 bits) under tagCode and the
// formatted text under tagMsg, both as Boost error information. The standard
// part's own text is not set: read the status and the text with
// boost::get_error_info<tagCode>(e) and boost::get_error_info<tagMsg>(e), or
// with the two helpers below.

#include "tchar.h"

#include <exception>
#include <string>

#include <boost/exception/all.hpp>

namespace zelk::rtl
{

struct exception_base : virtual std::exception, virtual boost::exception
{
};

struct exception : exception_base
{
};

typedef boost::error_info<struct tagCodeTag, int> tagCode;
typedef boost::error_info<struct tagMsgTag, _tstring> tagMsg;

// The status an exception carries, or 0 when it has none.
inline int exceptionCode(const boost::exception& e)
{
    const int* code = boost::get_error_info<tagCode>(e);
    return code ? *code : 0;
}

// The text an exception carries, or an empty text.
inline _tstring exceptionMessage(const boost::exception& e)
{
    const _tstring* msg = boost::get_error_info<tagMsg>(e);
    return msg ? *msg : _tstring();
}

// Throws the library exception with a status and a text.
[[noreturn]] inline void throwException(int code, const _tstring& msg)
{
    throw exception() << tagCode(code) << tagMsg(msg);
}

// Throws the library exception with a text and no status (the record-set
// layer's failures).
[[noreturn]] inline void throwMessage(const _tstring& msg) { throw exception() << tagMsg(msg); }

} // namespace zelk::rtl
