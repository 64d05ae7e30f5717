// The chosen recipients of a window that collects people from the
// organisation (the SMS compose window): one flat row per person or
// department in a tree control, named so that a row can be found again by
// its id. Also the builder callback of the row markup (its head control).
// User-interface thread.
#pragma once

#include <duilib/UIlib.h>

#include <string>

namespace DuiLib {

class CSelMemberTreeUI : public IDialogBuilderCallback {
public:
    static constexpr int kPersonKind = 5;
    static constexpr int kDepartmentKind = 4;
    static constexpr const wchar_t* kPersonPrefix = L"SelEmployeetreePrefix_";
    static constexpr const wchar_t* kDepartmentPrefix = L"SelDeparttreePrefix_";
    static constexpr const wchar_t* kPersonMarkup = L"share/xml/SelMemberEmployeeNode.xml";
    static constexpr const wchar_t* kDepartmentMarkup = L"share/xml/SelMemberDepartNode.xml";

    // tree is not owned. The markup files may be changed (tests).
    explicit CSelMemberTreeUI(CTreeLayoutUI* tree, std::wstring personMarkup = kPersonMarkup,
                              std::wstring departmentMarkup = kDepartmentMarkup);

    CControlUI* CreateControl(LPCTSTR tagName) override;
    // A node built with the tree's paint manager from the builder's parsed
    // markup, or from the file the first time.
    virtual CControlUI* CreateNodeFromXml(CDialogBuilder& builder, IDialogBuilderCallback* callback,
                                          const std::wstring& file);

    // tag: the person's department id. False when the markup gives no node
    // or the tree refuses it (the tree is then unchanged).
    bool AddEmployeeNode(UINT_PTR tag, int personId, const std::wstring& title, const std::wstring& avatarFile,
                         int state);
    bool AddDepartNode(int departmentId, const std::wstring& title);
    CTreeElementUI* FindEmployeeNode(int personId) const;
    CTreeElementUI* FindDepartNode(int departmentId) const;
    // 5 a person row, 4 a department row, 0 anything else (and null).
    static int GetNodeType(const CControlUI* node);
    // The number after the name's last underscore; 0 without one.
    static int GetNodeId(const CControlUI* node);
    bool RemoveNode(CTreeElementUI* node);

private:
    CTreeElementUI* AddNode(const std::wstring& markup, const std::wstring& name, UINT_PTR tag,
                            const std::wstring& title);

    CTreeLayoutUI* m_tree;
    std::wstring m_personMarkup;
    std::wstring m_departmentMarkup;
};

} // namespace DuiLib
