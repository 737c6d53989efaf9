/*
 * Builds and reads media types, and the urlencoded form that serves as URL query and form body.
 * InternetMediaType holds a type, subtype and parameters, and from text it reads only what comes
 * before the first ";". URLEncodedForm fixes its type to "application/x-www-form-urlencoded" and
 * keeps an ordered vector of pairs: Parse and Add append to it, Value searches it from the back,
 * and ToString and WriteBody turn it into "k=v&k2=v2" text, encoding values only.
 */
#include "net/http/InternetMediaType.h"

#include "net/http/UniformResourceId.h"

#include <algorithm>

namespace nVorn
{

// With no arguments the type is "text/plain", whereas Clear and a text without a usable "/" both
// leave type and subtype empty.
InternetMediaType::InternetMediaType() : m_type("text"), m_subtype("plain") {}

InternetMediaType::InternetMediaType(std::string type, std::string subtype)
    : m_type(std::move(type)), m_subtype(std::move(subtype))
{
}

InternetMediaType::InternetMediaType(std::string type, std::string subtype,
                                     std::map<std::string, std::string> parameters)
    : m_type(std::move(type)), m_subtype(std::move(subtype)), m_parameters(std::move(parameters))
{
}

InternetMediaType::InternetMediaType(const std::string& text)
{
    const std::size_t slash = text.find('/');
    // Both "text" and "text/" return here, so type and subtype stay empty strings.
    if (slash == std::string::npos || slash + 1 >= text.size())
        return;
    m_type = text.substr(0, slash);
    // The subtype runs from after the slash to the first ";" or to the end, and the parameters are
    // dropped. For "text/html; charset=utf-8", slash is 4 and semicolon is 9, so 9 - 4 - 1 = 4
    // characters from index 5 give "html".
    const std::size_t semicolon = text.find(';', slash + 1);
    m_subtype =
        text.substr(slash + 1, semicolon == std::string::npos ? std::string::npos : semicolon - slash - 1);
}

InternetMediaType::~InternetMediaType() = default;

InternetMediaType::InternetMediaType(const InternetMediaType& other)
    : m_type(other.m_type), m_subtype(other.m_subtype), m_parameters(other.m_parameters)
{
}

InternetMediaType& InternetMediaType::operator=(const InternetMediaType& other)
{
    if (this != &other)
    {
        m_type = other.m_type;
        m_subtype = other.m_subtype;
        m_parameters = other.m_parameters;
    }
    return *this;
}

bool InternetMediaType::WriteBody(std::ostream&) const
{
    return false;
}

bool InternetMediaType::ReadBody(std::istream&)
{
    return false;
}

void InternetMediaType::Set(const std::string& type, const std::string& subtype)
{
    m_type = type;
    m_subtype = subtype;
    m_parameters.clear();
}

void InternetMediaType::Clear()
{
    m_type.clear();
    m_subtype.clear();
    m_parameters.clear();
}

std::string InternetMediaType::ToString() const
{
    return m_type + "/" + m_subtype;
}

std::string InternetMediaType::ForFileName(const std::string& fileName)
{
    // rfind takes the last dot, so "a.tar.json" gives "json". "file." gives an empty extension,
    // which matches nothing and returns "".
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    const std::string extension = fileName.substr(dot + 1);
    if (extension == "html" || extension == "htm")
        return "text/html";
    if (extension == "dds" || extension == "vlmod")
        return "application/octet-stream";
    if (extension == "json")
        return "application/json";
    if (extension == "js")
        return "application/javascript";
    if (extension == "css")
        return "text/css";
    if (extension == "xml")
        return "text/xml";
    if (extension == "txt")
        return "text/plain";
    return std::string();
}

URLEncodedForm::URLEncodedForm() : InternetMediaType("application", "x-www-form-urlencoded") {}

URLEncodedForm::URLEncodedForm(const std::string& text) : URLEncodedForm()
{
    Parse(text);
}

void URLEncodedForm::Parse(const std::string& text)
{
    // Trace "?a=1&&b": the "?" is skipped and "a=1" becomes ("a", "1"). The empty part between the
    // two "&" is passed over, and "b" becomes ("b", ""). The loop runs while begin <= size, so a
    // last part with no "&" after it is still read; then begin passes the size and the loop ends.
    std::size_t begin = (!text.empty() && text[0] == '?') ? 1 : 0;
    while (begin <= text.size())
    {
        std::size_t end = text.find('&', begin);
        if (end == std::string::npos)
            end = text.size();
        if (end > begin)
        {
            // look for "=" within this part only: a search to the end of the
            // text for every part would make a long query without "=" quadratic
            const std::size_t equals = static_cast<std::size_t>(
                std::find(text.begin() + begin, text.begin() + end, '=') - text.begin());
            if (equals >= end)
                m_pairs.emplace_back(text.substr(begin, end - begin), std::string());
            else
                m_pairs.emplace_back(text.substr(begin, equals - begin),
                                     UniformResourceId::Decode(text.substr(equals + 1, end - equals - 1)));
        }
        begin = end + 1;
    }
}

void URLEncodedForm::Add(const std::string& key, const std::string& value)
{
    m_pairs.emplace_back(key, value);
}

std::string URLEncodedForm::Value(const std::string& key) const
{
    // The search goes from the back, so the last of several equal keys wins: for "k=1&k=2" the
    // value is "2".
    for (auto pair = m_pairs.rbegin(); pair != m_pairs.rend(); ++pair)
        if (pair->first == key)
            return pair->second;
    return std::string();
}

void URLEncodedForm::Remove(const std::string& key)
{
    m_pairs.erase(
        std::remove_if(m_pairs.begin(), m_pairs.end(), [&](const Pair& pair) { return pair.first == key; }),
        m_pairs.end());
}

void URLEncodedForm::Clear()
{
    m_pairs.clear();
}

bool URLEncodedForm::WriteBody(std::ostream& out) const
{
    if (!out || m_pairs.empty())
        return false;
    out << ToString();
    // A stream that breaks while the body is written has not sent the form.
    return static_cast<bool>(out);
}

bool URLEncodedForm::ReadBody(std::istream&)
{
    return false;
}

std::string URLEncodedForm::ToString() const
{
    std::string text;
    for (const Pair& pair : m_pairs)
    {
        // Pairs are compared by address, so an "&" goes before every pair but the first and the
        // text never starts or ends with one.
        if (&pair != &m_pairs.front())
            text += '&';
        text += pair.first;
        text += '=';
        text += UniformResourceId::EncodeComponent(pair.second);
    }
    return text;
}

} // namespace nVorn
