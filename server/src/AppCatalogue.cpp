/*
 * Builds the demo catalogue in memory: the constructor fills the categories, then one AppInfo and
 * one AppVersion for each row of a fixed table. The lookups afterwards read this data or compute
 * fixed answers, and change nothing.
 */
#include "AppCatalogue.h"

namespace ZelkStandIn {

namespace {

Zelk::AppCategory Category(int id, const std::string& name, int weight, long long stamp)
{
    Zelk::AppCategory category;
    category.category_id = id;
    category.category_name = name;
    category.poritity = weight;
    category.s_last_update = stamp;
    return category;
}

} // namespace

AppCatalogue::AppCatalogue(const std::string& baseUrl, long long firstStamp) : baseUrl(baseUrl)
{
    // The categories take the first two stamps and the apps continue from the third, so each entry
    // has a stamp of its own, 1000 apart.
    categories.push_back(Category(1, "办公", 20, firstStamp + 1000));
    categories.push_back(Category(2, "工具", 10, firstStamp + 2000));

    struct Row {
        int id;
        const char* code;
        const char* name;
        int type;
        int priority;
        int category;
        int state;
    };
    // Adding a row here is enough to create both the app and its version entry. The columns follow
    // Row's order; the last is the state, 1 for the retired app and 0 for the others.
    const Row rows[] = {
        {kTodoAppId, "todo", "待办", 4, 30, 1, 0},
        {202, "meeting", "会议", 4, 20, 1, 0},
        {203, "notice", "公告", 4, 10, 1, 0},
        {204, "calendar", "日程", 4, 10, 2, 0},
        {kRetiredAppId, "archive", "归档", 4, 5, 2, 1},
        {kSystemAppId, "system", "系统服务", 0, 0, 2, 0},
        {kMeetingAppId, "video_meeting_pc", "视频会议", 3, 15, 1, 0},
    };
    // With seven rows the apps are stamped from firstStamp + 3000 to firstStamp + 9000.
    long long stamp = firstStamp + 3000;
    for (const Row& row : rows) {
        Zelk::AppInfo app;
        app.app_id = row.id;
        app.app_code = row.code;
        app.app_name = row.name;
        app.app_type = row.type;
        // A service app names in its description the service that sends its
        // messages; the to-do app where it tells its badge counts.
        if (row.type == 3)
            app.app_desc = "{\"serviceId\":" + std::to_string(kMeetingServiceId) + "}";
        else if (row.id == kTodoAppId)
            app.app_desc = "{\"badgetUrl\":\"todo/badge.ajax\"}";
        else
            app.app_desc = std::string(row.name) + "（演示）";
        app.priority = row.priority;
        app.app_category = row.category;
        app.app_usetype = 0;
        app.enter_url = EntryUrl(row.code);
        // The app and its version entry share one stamp, which moves on only after both are
        // stored.
        app.s_last_update = stamp;
        apps.push_back(app);

        Zelk::AppVersion version;
        version.app_id = row.id;
        version.app_state = row.state;
        version.s_last_update = stamp;
        version.logo_version = 1;
        version.package_version = 1;
        versions.push_back(version);
        stamp += 1000;
    }
}

const Zelk::AppInfo* AppCatalogue::Find(int appId) const
{
    // The returned pointer refers into apps, so it holds only while that vector is neither changed
    // nor destroyed. An unknown id gives null, which callers must check.
    for (const Zelk::AppInfo& app : apps)
        if (app.app_id == appId)
            return &app;
    return nullptr;
}

void AppCatalogue::BadgeOf(int appId, int& todo, int& toread) const
{
    // The to-do app has 3 to do and 1 unread; any other id, known or not, gives 0 for both.
    todo = appId == kTodoAppId ? 3 : 0;
    toread = appId == kTodoAppId ? 1 : 0;
}

const std::vector<unsigned char>& AppCatalogue::Logo()
{
    // The function-local static is built once, on first use, so callers can keep the reference.
    static const std::vector<unsigned char> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x91, 0x68,
        0x36, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xd0, 0xae, 0xb9, 0x49,
        0x12, 0x62, 0x18, 0xd5, 0x30, 0xaa, 0x61, 0xf8, 0x6a, 0x00, 0x00, 0x77, 0x75, 0x80, 0x10, 0x6c,
        0xbb, 0x67, 0xa9, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return png;
}

} // namespace ZelkStandIn
