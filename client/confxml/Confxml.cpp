/*
 * Loads an XML file once and answers lookups by walking from the root to a section, then to a key,
 * then to that key's first attribute, whatever its name. Each missing step is logged and gives an
 * empty text, so callers never see an error.
 */
#include "confxml/Confxml.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <glog/logging.h>
#include <tinyxml.h>

namespace {
bool g_created = false;
CConfxml* g_instance = nullptr;
} // namespace

CConfxml* CConfxml::GetInstance()
{
    // Start-up reads it first on the user-interface thread; later readers only
    // read, so a plain flag is enough.
    if (!g_created) {
        g_created = true;
        g_instance = new CConfxml(Zelk::WideToUtf8(Zelk::GetExeDir(true) + L"cofxml/conf.xml"));
    }
    return g_instance;
}

CConfxml::CConfxml(const std::string& utf8Path) : m_doc(new TiXmlDocument)
{
    if (!m_doc->LoadFile(utf8Path.c_str())) {
        LOG(ERROR) << "CConfxml::CConfxml(void)==>conf.xml load fail\n";
        // Leaves a document without a root element, so after a failed load every GetValue ends at
        // its first test.
        m_doc->Clear();
    }
}

CConfxml::~CConfxml() = default;

std::wstring CConfxml::GetValue(const char* section, const char* key)
{
    TiXmlElement* root = m_doc->RootElement();
    if (!root) {
        LOG(ERROR) << "CConfxml::GetValue(...)==>pRootElement==NULL\n";
        return std::wstring();
    }
    TiXmlElement* module = root->FirstChildElement(section);
    if (!module) {
        LOG(ERROR) << "CConfxml::GetValue(...)==>pMoulde==NULL\n";
        return std::wstring();
    }
    TiXmlElement* value = module->FirstChildElement(key);
    if (!value) {
        LOG(ERROR) << "CConfxml::GetValue(...)==>pValue==NULL\n";
        return std::wstring();
    }
    // For <a><b x="1" y="2"/></a> the lookup of a and b returns 1; the order of the attributes
    // matters.
    const TiXmlAttribute* attribute = value->FirstAttribute();
    if (!attribute) {
        LOG(ERROR) << "CConfxml::GetValue(...)==>pValueAttribute==NULL\n";
        return std::wstring();
    }
    return Zelk::Utf8ToWide(attribute->Value());
}
