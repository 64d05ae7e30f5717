// The branding file "cofxml/conf.xml" of the program folder: texts looked up
// by section and key (main window title, auto-start value name, settings
// window lines).
#pragma once

#include <memory>
#include <string>

class TiXmlDocument;

class CConfxml {
public:
    // Created and loaded on first use (the user-interface thread at start-up);
    // afterwards only read.
    static CConfxml* GetInstance();

    // The first attribute of <section><key .../></section> under the root, as
    // UTF-16; empty when any step is missing.
    std::wstring GetValue(const char* section, const char* key);

    // Loads another file; for tests and tools that read a file of their own.
    explicit CConfxml(const std::string& utf8Path);
    ~CConfxml();
    CConfxml(const CConfxml&) = delete;
    CConfxml& operator=(const CConfxml&) = delete;

private:
    std::unique_ptr<TiXmlDocument> m_doc;
};
