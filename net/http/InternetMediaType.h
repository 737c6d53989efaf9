#pragma once

#include "net/thread/Mutex.h"

#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace nVorn
{

// A media type: type, subtype and parameters. The parameters are carried
// along with the object but never read from or written to text.
class InternetMediaType
{
public:
    InternetMediaType();
    InternetMediaType(std::string type, std::string subtype);
    InternetMediaType(std::string type, std::string subtype, std::map<std::string, std::string> parameters);
    // "type/subtype; parameters": the parameters are ignored. Without a "/"
    // followed by at least one character, type and subtype stay empty.
    explicit InternetMediaType(const std::string& text);
    virtual ~InternetMediaType();

    // Copies type, subtype and parameters; each object keeps its own lock.
    InternetMediaType(const InternetMediaType& other);
    InternetMediaType& operator=(const InternetMediaType& other);

    // A plain media type has no body of its own.
    virtual bool WriteBody(std::ostream& out) const;
    virtual bool ReadBody(std::istream& in);

    const std::string& GetType() const { return m_type; }
    const std::string& GetSubtype() const { return m_subtype; }
    const std::map<std::string, std::string>& GetParameters() const { return m_parameters; }

    // Clears the parameters too.
    void Set(const std::string& type, const std::string& subtype);
    void Clear();

    // "type/subtype".
    std::string ToString() const;

    // The media type for a file's extension (case-sensitive), "" when unknown.
    static std::string ForFileName(const std::string& fileName);

    // Taken by a URL while it replaces the pairs of its query form; nothing
    // else locks it.
    tVorn::Mutex& GetLock() const { return m_lock; }

private:
    std::string m_type;
    std::string m_subtype;
    std::map<std::string, std::string> m_parameters;
    mutable tVorn::Mutex m_lock;
};

// "application/x-www-form-urlencoded": ordered key/value pairs, duplicates
// allowed. It is the query of every URL and can write itself as a form body.
class URLEncodedForm : public InternetMediaType
{
public:
    using Pair = std::pair<std::string, std::string>;

    URLEncodedForm();
    explicit URLEncodedForm(const std::string& text);

    // Appends the pairs of "?k=v&k2=v2": a leading "?" is skipped, empty parts
    // are skipped, keys are kept as written and values are percent-decoded.
    void Parse(const std::string& text);
    // Appends; never replaces an existing key.
    void Add(const std::string& key, const std::string& value);
    // The value of the last pair with this key, "" when there is none.
    std::string Value(const std::string& key) const;
    // Removes every pair with this key.
    void Remove(const std::string& key);
    // Removes all pairs (type and subtype stay).
    void Clear();
    bool Empty() const { return m_pairs.empty(); }
    const std::vector<Pair>& Pairs() const { return m_pairs; }

    // "k=v&k2=v2" with keys as stored and values encoded with the component
    // set. False, writing nothing, for a failed stream or a form without pairs.
    bool WriteBody(std::ostream& out) const override;
    // Form bodies are only ever sent.
    bool ReadBody(std::istream& in) override;

    // The text WriteBody writes; "" for a form without pairs.
    std::string ToString() const;

private:
    std::vector<Pair> m_pairs;
};

} // namespace nVorn
