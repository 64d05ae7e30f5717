#pragma once

#include <IceUtil/Exception.h>

#include <string>

namespace Zelk {

// A failure found on this side of the wire (storing an answer, starting the
// next step). It derives from IceUtil::Exception so that answer handlers can
// catch server, Ice and local failures with one handler.
class ZelkLocalException : public IceUtil::Exception
{
public:
    ZelkLocalException(const char* file, int line, int code, const std::string& text);
    ~ZelkLocalException() throw() override;

    int code() const { return m_code; }
    const std::string& text() const { return m_text; }

    std::string ice_id() const override;
    void ice_print(std::ostream& os) const override;
    ZelkLocalException* ice_clone() const override;
    void ice_throw() const override;

private:
    int m_code;
    std::string m_text;
};

} // namespace Zelk
