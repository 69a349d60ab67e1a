#pragma once
// The text converter of a field-definition list.
//
// Interface text is narrow text in the text code page (the execution code
// page when the list was made) or UTF-16; a field holds narrow text in its
// field code page or UTF-16 (the wide types). Field views set the field code
// page from the field's charset before each store or read, then convert
// through this object. A field code page of 0 (a charset without a code
// page) keeps narrow text as it is and meets UTF-16 through the process's
// ANSI code page.
//
// The conversion calls write at most outSize units. Text that does not fit
// is cut there (the caller cuts back a partial last character): the result
// is then outSize, or outSize - 1 when the last unit written is 0. A failed
// conversion gives 0. The staging buffer between two narrow code pages is
// kept and reused, so converting allocates only while it grows.

#include <vector>

namespace zelk::db::protocol::vrel::client
{

class stringConverter
{
    unsigned int m_fieldCodePage;
    unsigned int m_textCodePage;
    std::vector<char16_t> m_wide;

public:
    stringConverter(unsigned int fieldCodePage, unsigned int textCodePage)
        : m_fieldCodePage(fieldCodePage), m_textCodePage(textCodePage)
    {
    }
    unsigned int fieldCodePage() const { return m_fieldCodePage; }
    void setFieldCodePage(unsigned int cp) { m_fieldCodePage = cp; }
    unsigned int textCodePage() const { return m_textCodePage; }
    void setTextCodePage(unsigned int cp) { m_textCodePage = cp; }

    // Whether interface text of character type T meets field storage of
    // character type F through a conversion (otherwise units are copied).
    template <class T, class F> bool needsConversion() const;

    // The code page narrow field bytes are in after a store from interface
    // text of character type T: the field code page, or for a field without
    // one the text code page (narrow text) or the ANSI code page (UTF-16).
    template <class T> unsigned int storedCodePage() const;

    // Bytes that inUnits UTF-16 units may take in the text code page.
    unsigned int textRoom(unsigned int inUnits) const;

    // A reusable UTF-16 buffer of at least units units. The conversions
    // between two narrow code pages stage their text in it, so what a caller
    // keeps there lasts only until the next such call.
    char16_t* wideBuffer(unsigned int units);

    /* ----- interface text into field storage ---------------------------------- */
    int toFieldText(char* out, int outSize, const char* in, int inLen);
    int toFieldText(char* out, int outSize, const char16_t* in, int inLen);
    int toFieldText(char16_t* out, int outSize, const char* in, int inLen);

    /* ----- field storage into interface text ---------------------------------- */
    int fromFieldText(char* out, int outSize, const char* in, int inLen);
    int fromFieldText(char16_t* out, int outSize, const char* in, int inLen);
    int fromFieldText(char* out, int outSize, const char16_t* in, int inLen);
};

template <> inline bool stringConverter::needsConversion<char, char>() const
{
    return m_fieldCodePage != 0 && m_fieldCodePage != m_textCodePage;
}
template <> inline bool stringConverter::needsConversion<char, char16_t>() const { return true; }
template <> inline bool stringConverter::needsConversion<char16_t, char>() const { return true; }
template <> inline bool stringConverter::needsConversion<char16_t, char16_t>() const
{
    return false;
}

} // namespace zelk::db::protocol::vrel::client
