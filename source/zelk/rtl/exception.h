#pragma once
// The library's one exception type.
//
// It carries the status (sign-extended from 16 bits) under tagCode and the
// formatted text under tagMsg, both as Boost error information; read them
// with boost::get_error_info<tagCode>(e) and boost::get_error_info<tagMsg>(e),
// or with the two helpers below. what() gives both as one text for a caller
// that catches std::exception: "status 59: " and the text without its last
// line ends, the text alone without a status, in UTF-8 from the wide build
// (the narrow build's text as it stands, in the ANSI code page).

#include "codePage.h"
#include "tchar.h"

#include <exception>
#include <memory>
#include <string>

#include <boost/exception/all.hpp>

namespace zelk::rtl
{

typedef boost::error_info<struct tagCodeTag, int> tagCode;
typedef boost::error_info<struct tagMsgTag, _tstring> tagMsg;

// The status an exception carries, or null when it carries none (a caller
// that expects a status can tell "none" from any status, 0 included).
inline const int* getCode(const boost::exception& e) { return boost::get_error_info<tagCode>(e); }

// The status an exception carries, or 0 when it has none.
inline int exceptionCode(const boost::exception& e)
{
    const int* code = getCode(e);
    return code ? *code : 0;
}

// The text an exception carries, or an empty text.
inline _tstring exceptionMessage(const boost::exception& e)
{
    const _tstring* msg = boost::get_error_info<tagMsg>(e);
    return msg ? *msg : _tstring();
}

// The text what() gives for the error information of e.
inline std::string exceptionWhatText(const boost::exception& e)
{
    std::string text;
    if (const int* code = boost::get_error_info<tagCode>(e)) text = "status " + std::to_string(*code);
    if (const _tstring* msg = boost::get_error_info<tagMsg>(e))
    {
#ifdef QM_UNICODE
        std::string m = toUtf8(*msg);
#else
        std::string m = *msg;
#endif
        while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
        if (!m.empty()) text += (text.empty() ? "" : ": ") + m;
    }
    return text.empty() ? std::string("zelk::rtl::exception") : text;
}

struct exception_base : virtual std::exception, virtual boost::exception
{
    const char* what() const noexcept override
    {
        if (!m_what)
        {
            try
            {
                m_what = std::make_shared<const std::string>(exceptionWhatText(*this));
            }
            catch (...)
            {
                return "zelk::rtl::exception";
            }
        }
        return m_what->c_str();
    }

    // Forms the text of what() from the error information attached so far.
    // The library's throws do it before throwing, so that threads that
    // share a caught exception only read it.
    void formWhat() const
    {
        m_what.reset();
        (void)what();
    }

private:
    // Copies share it, as they share the error information.
    mutable std::shared_ptr<const std::string> m_what;
};

struct exception : exception_base
{
};

// Throws the library exception with a status and a text.
[[noreturn]] inline void throwException(int code, const _tstring& msg)
{
    exception e;
    e << tagCode(code) << tagMsg(msg);
    e.formWhat();
    throw e;
}

// Throws the library exception with a text and no status (the record-set
// layer's failures).
[[noreturn]] inline void throwMessage(const _tstring& msg)
{
    exception e;
    e << tagMsg(msg);
    e.formWhat();
    throw e;
}

} // namespace zelk::rtl
