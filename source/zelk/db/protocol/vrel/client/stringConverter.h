#pragma once
// The text converter of a field-definition list: the code page of the field
// in hand and the code page of narrow interface text. Field views set the
// field's code page before each store or read and convert through it.

namespace zelk
{
namespace db
{
namespace protocol
{
namespace vrel
{
namespace client
{

class stringConverter
{
    unsigned int m_fieldCodePage;
    unsigned int m_textCodePage;

public:
    stringConverter(unsigned int fieldCodePage, unsigned int textCodePage)
        : m_fieldCodePage(fieldCodePage), m_textCodePage(textCodePage)
    {
    }
    unsigned int fieldCodePage() const { return m_fieldCodePage; }
    void setFieldCodePage(unsigned int cp) { m_fieldCodePage = cp; }
    unsigned int textCodePage() const { return m_textCodePage; }
    void setTextCodePage(unsigned int cp) { m_textCodePage = cp; }
};

} // namespace client
} // namespace vrel
} // namespace protocol
} // namespace db
} // namespace zelk
