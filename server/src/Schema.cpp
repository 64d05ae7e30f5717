// The layout of the stand-in's database, as numbered steps.
//
// To add tables (or columns, or indexes): append a step with the next number
// to the list below, in a raw string of plain SQL; a data folder takes every
// step it has not taken yet at the next start, each in its own transaction.
// Never change a step that has been merged: data folders out there have taken
// it already. Ids and stamps come from named rows of `counters`
// (Database::NextId): a new kind of id is a row a step inserts.
#include "Schema.h"

namespace ZelkStandIn {

namespace {

// Step 1: everything the server kept in memory before.
const char kAccounts[] = R"sql(
CREATE TABLE counters (
    name  TEXT PRIMARY KEY,
    value INTEGER NOT NULL
) WITHOUT ROWID;
-- Each counter holds the last value handed out.
INSERT INTO counters (name, value) VALUES
    ('device', 99),            -- device registrations: 100, 101, ...
    ('session', 20000),        -- chat sessions: 20001, ...
    ('message', 100000),       -- message ids: 100001, ...
    ('group', 6000),           -- groups made at run time: 6001, ...
    ('stamp', 1700001000),     -- change stamps of groups, members and contacts
    ('activity', 0);           -- order of changes to the session lists

-- Demo data written once into a fresh database.
CREATE TABLE seeds (name TEXT PRIMARY KEY) WITHOUT ROWID;

CREATE TABLE devices (
    id          INTEGER PRIMARY KEY,
    computer_id TEXT NOT NULL UNIQUE,
    certificate TEXT NOT NULL DEFAULT '',
    invalid     INTEGER NOT NULL DEFAULT 0,
    user_id     INTEGER NOT NULL DEFAULT 0  -- signed in on this device, 0 when none
);
-- The current login ticket of each signed-in user, as its SHA-256.
CREATE TABLE sign_ins (
    user_id     INTEGER PRIMARY KEY,
    ticket_hash BLOB NOT NULL
);
-- Passwords users changed (PBKDF2 of the digest the client sends); the
-- others sign in with the demo password.
CREATE TABLE passwords (
    user_id    INTEGER PRIMARY KEY,
    salt       BLOB NOT NULL,
    hash       BLOB NOT NULL,
    iterations INTEGER NOT NULL
);
-- What users changed of their own directory record.
CREATE TABLE user_profiles (
    user_id       INTEGER PRIMARY KEY,
    signature     TEXT NOT NULL,
    icon_url      TEXT NOT NULL,
    email         TEXT NOT NULL,
    phone         TEXT NOT NULL,
    telephone     TEXT NOT NULL,
    short_no      TEXT NOT NULL,
    sex           INTEGER NOT NULL,
    s_last_update INTEGER NOT NULL
);
-- Device keys made ahead for registrations to come.
CREATE TABLE device_keys (
    id  INTEGER PRIMARY KEY,
    pem TEXT NOT NULL
);
)sql";

const char kChat[] = R"sql(
-- kind: 1 one-to-one (side_a < side_b, or both the same user), 2 a group's,
-- 3 a user's broadcast inbox (side_a the owner).
CREATE TABLE chat_sessions (
    id            INTEGER PRIMARY KEY,
    kind          INTEGER NOT NULL,
    type          INTEGER NOT NULL,
    type_id       INTEGER NOT NULL,
    type_name     TEXT NOT NULL,
    creater       INTEGER NOT NULL,
    creater_name  TEXT NOT NULL,
    gid           INTEGER NOT NULL DEFAULT 0,
    side_a        INTEGER NOT NULL DEFAULT 0,
    side_b        INTEGER NOT NULL DEFAULT 0,
    last_index    INTEGER NOT NULL DEFAULT 0,
    last_msg_time INTEGER NOT NULL DEFAULT 0,
    last_seq      INTEGER NOT NULL DEFAULT 0  -- 'activity' of its last message
);
CREATE UNIQUE INDEX chat_sessions_pair ON chat_sessions (side_a, side_b) WHERE kind = 1;
CREATE UNIQUE INDEX chat_sessions_inbox ON chat_sessions (side_a) WHERE kind = 3;
CREATE INDEX chat_sessions_side_a ON chat_sessions (side_a);
CREATE INDEX chat_sessions_side_b ON chat_sessions (side_b);

-- A user's own state of a session; a row also means he has used it.
CREATE TABLE session_users (
    session_id   INTEGER NOT NULL,
    user_id      INTEGER NOT NULL,
    read_index   INTEGER NOT NULL DEFAULT 0,
    config       TEXT NOT NULL DEFAULT '',
    change_time  INTEGER NOT NULL DEFAULT 0,
    change_seq   INTEGER NOT NULL DEFAULT 0,
    at_msg_id    INTEGER NOT NULL DEFAULT 0,
    at_msg_index INTEGER NOT NULL DEFAULT 0,
    at_read      INTEGER NOT NULL DEFAULT 1,
    top_time     INTEGER NOT NULL DEFAULT 0,
    msg_off      INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (session_id, user_id)
) WITHOUT ROWID;
CREATE INDEX session_users_by_user ON session_users (user_id);

-- Rows carry up to 16 KiB of content: a rowid table, found by its index.
CREATE TABLE messages (
    id                INTEGER PRIMARY KEY,
    session_id        INTEGER NOT NULL,
    msg_index         INTEGER NOT NULL,
    msg_id            INTEGER NOT NULL,
    msg_type          INTEGER NOT NULL,
    device_id         INTEGER NOT NULL,
    sender            INTEGER NOT NULL,
    sender_text       TEXT NOT NULL,
    sender_text2      TEXT NOT NULL,
    sender_text3      TEXT NOT NULL,
    sender_department INTEGER NOT NULL,
    receiver          INTEGER NOT NULL,
    send_time         INTEGER NOT NULL,
    content_type      INTEGER NOT NULL,
    content           BLOB NOT NULL,
    notify_msg        TEXT NOT NULL,
    session_type      INTEGER NOT NULL,
    msg_flag          TEXT NOT NULL,
    coloration        INTEGER NOT NULL,
    at_state          INTEGER NOT NULL,
    at_members        TEXT NOT NULL   -- ids separated by commas
);
CREATE UNIQUE INDEX messages_by_index ON messages (session_id, msg_index);
-- A broadcast keeps one id in every recipient's inbox.
CREATE INDEX messages_by_id ON messages (msg_id);

CREATE TABLE receipt_senders (
    msg_id INTEGER PRIMARY KEY,
    sender INTEGER NOT NULL
);
CREATE TABLE receipts (
    msg_id        INTEGER NOT NULL REFERENCES receipt_senders (msg_id),
    user_id       INTEGER NOT NULL,
    mobile_report TEXT NOT NULL DEFAULT '0',
    pc_report     TEXT NOT NULL DEFAULT '0',
    last_update   INTEGER NOT NULL,
    PRIMARY KEY (msg_id, user_id)
) WITHOUT ROWID;
)sql";

const char kGroups[] = R"sql(
CREATE TABLE chat_groups (
    gid            INTEGER PRIMARY KEY,
    gname          TEXT NOT NULL,
    gname2         TEXT NOT NULL,
    gname3         TEXT NOT NULL,
    creater_id     INTEGER NOT NULL,
    create_name    TEXT NOT NULL,
    create_name2   TEXT NOT NULL,
    create_name3   TEXT NOT NULL,
    state          INTEGER NOT NULL,
    type           INTEGER NOT NULL,
    bulletin       TEXT NOT NULL,
    description    TEXT NOT NULL,
    user_limit_num INTEGER NOT NULL,
    config         TEXT NOT NULL,
    session_id     INTEGER NOT NULL UNIQUE,
    s_last_update  INTEGER NOT NULL
);
-- Current members, in the order they joined (rowid).
CREATE TABLE group_members (
    gid           INTEGER NOT NULL REFERENCES chat_groups (gid),
    member_id     INTEGER NOT NULL,
    member_name   TEXT NOT NULL,
    member_name2  TEXT NOT NULL,
    member_name3  TEXT NOT NULL,
    icon          TEXT NOT NULL,
    sex           INTEGER NOT NULL,
    type          INTEGER NOT NULL,
    state         INTEGER NOT NULL,
    role          INTEGER NOT NULL,
    s_last_update INTEGER NOT NULL,
    UNIQUE (gid, member_id)
);
CREATE INDEX group_members_by_user ON group_members (member_id);
-- Rows of members who left (state 1), so a client catching up learns it.
CREATE TABLE group_left (
    gid           INTEGER NOT NULL,
    member_id     INTEGER NOT NULL,
    member_name   TEXT NOT NULL,
    member_name2  TEXT NOT NULL,
    member_name3  TEXT NOT NULL,
    icon          TEXT NOT NULL,
    sex           INTEGER NOT NULL,
    type          INTEGER NOT NULL,
    state         INTEGER NOT NULL,
    role          INTEGER NOT NULL,
    s_last_update INTEGER NOT NULL,
    PRIMARY KEY (gid, member_id)
) WITHOUT ROWID;

-- Frequent contacts: persons (type 0) and groups (type 1); removed rows stay
-- as state 1.
CREATE TABLE contacts (
    user_id       INTEGER NOT NULL,
    contact_id    INTEGER NOT NULL,
    type          INTEGER NOT NULL,
    state         INTEGER NOT NULL,
    config        TEXT NOT NULL,
    s_last_update INTEGER NOT NULL,
    PRIMARY KEY (user_id, contact_id)
) WITHOUT ROWID;
)sql";

// Step 2: the file store's book: stored files, their quick-upload
// fingerprints and the file-store tokens (as SHA-256; expiry in Unix
// seconds). The files themselves lie on the storage servers, in the data
// folder too.
const char kFileStore[] = R"sql(
CREATE TABLE stored_files (
    file_id       TEXT PRIMARY KEY,
    storage       INTEGER NOT NULL,  -- index into the storage server list
    owner         INTEGER NOT NULL,
    declared_size INTEGER NOT NULL,
    stored        INTEGER NOT NULL DEFAULT 0,
    size          INTEGER NOT NULL DEFAULT 0,
    sha256        TEXT NOT NULL DEFAULT '',
    fingerprint   TEXT NOT NULL DEFAULT ''
) WITHOUT ROWID;
CREATE TABLE file_fingerprints (
    fingerprint TEXT NOT NULL,
    size        INTEGER NOT NULL,
    file_id     TEXT NOT NULL,
    PRIMARY KEY (fingerprint, size)
) WITHOUT ROWID;
CREATE TABLE file_tokens (
    token_hash BLOB PRIMARY KEY,
    user_id    INTEGER NOT NULL,
    expires    INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO counters (name, value) VALUES ('res_task', 0);  -- resource transfer tasks: 1, ...
)sql";

// Step 3: the administrator's changes to the generated directory, kept as a
// log in stamp order (a start builds the directory and applies them again),
// and the work apps' badge counts a user was given.
const char kOrganisation[] = R"sql(
CREATE TABLE org_departments (
    stamp         INTEGER PRIMARY KEY,
    did           INTEGER NOT NULL,
    name          TEXT NOT NULL,
    name2         TEXT NOT NULL,
    ename         TEXT NOT NULL,
    parent_id     INTEGER NOT NULL,
    sort_id       INTEGER NOT NULL,
    type          INTEGER NOT NULL,
    real_id       INTEGER NOT NULL,
    child_inherit INTEGER NOT NULL,
    state         INTEGER NOT NULL,
    config        TEXT NOT NULL,
    layer_id      TEXT NOT NULL
);
CREATE TABLE org_memberships (
    stamp      INTEGER PRIMARY KEY,
    did        INTEGER NOT NULL,
    member_id  INTEGER NOT NULL,
    type       INTEGER NOT NULL,
    name       TEXT NOT NULL,
    text2      TEXT NOT NULL,
    text3      TEXT NOT NULL,
    text4      TEXT NOT NULL,
    position   TEXT NOT NULL,
    state      INTEGER NOT NULL,
    is_default INTEGER NOT NULL,
    sort_id    INTEGER NOT NULL
);
CREATE TABLE app_badges (
    user_id INTEGER NOT NULL,
    app_id  INTEGER NOT NULL,
    todo    INTEGER NOT NULL,
    PRIMARY KEY (user_id, app_id)
) WITHOUT ROWID;
)sql";

// Step 4: the SMS the fake gateway took, and the devices bound by QR code.
const char kSmsAndBindings[] = R"sql(
CREATE TABLE sms_gateway (
    id            INTEGER PRIMARY KEY,
    sender_id     INTEGER NOT NULL,
    sender_name   TEXT NOT NULL,
    receiver_text TEXT NOT NULL,
    send_time     INTEGER NOT NULL,
    content       BLOB NOT NULL
);
CREATE TABLE sms_gateway_to (
    sms_id INTEGER NOT NULL,
    seq    INTEGER NOT NULL,
    phone  TEXT NOT NULL,
    PRIMARY KEY (sms_id, seq)
) WITHOUT ROWID;
CREATE TABLE device_bindings (
    id             INTEGER PRIMARY KEY,
    user_id        INTEGER NOT NULL,
    device_name    TEXT NOT NULL,
    desktop_device INTEGER NOT NULL
);
CREATE INDEX device_bindings_user ON device_bindings (user_id);
CREATE UNIQUE INDEX chat_sessions_sms ON chat_sessions (side_a) WHERE kind = 4;
INSERT INTO counters (name, value) VALUES ('sms', 0), ('device_binding', 0);
)sql";

// Step 5: a stored file's digests are measured after its commit; the
// owner's fingerprint told before that waits in "claimed".
const char kFileDigests[] = R"sql(
ALTER TABLE stored_files ADD COLUMN claimed TEXT NOT NULL DEFAULT '';
CREATE INDEX stored_files_owner ON stored_files (owner);
)sql";

// Step 6: an unfinished file holds its space for a while only. The tracker's
// reservations run out "reserved_at" plus the lifetime on; those the server
// fills itself ("by_server": resource transfers, head icons) live as long as
// the transfer, and a start drops what an earlier run left of them. Files
// unfinished when a data folder takes this step get a whole lifetime from
// then.
const char kReservationAges[] = R"sql(
ALTER TABLE stored_files ADD COLUMN reserved_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE stored_files ADD COLUMN by_server INTEGER NOT NULL DEFAULT 0;
UPDATE stored_files SET reserved_at = CAST(strftime('%s', 'now') AS INTEGER) WHERE stored = 0;
CREATE INDEX stored_files_unfinished ON stored_files (reserved_at) WHERE stored = 0;
)sql";

// Step 7: persons and groups are numbered apart (groups from 6001, persons
// from 10001), so a contact row is keyed by its type too: a user's group
// contact no longer takes the place of a person's of the same number.
const char kTypedContacts[] = R"sql(
CREATE TABLE contacts_typed (
    user_id       INTEGER NOT NULL,
    contact_id    INTEGER NOT NULL,
    type          INTEGER NOT NULL,
    state         INTEGER NOT NULL,
    config        TEXT NOT NULL,
    s_last_update INTEGER NOT NULL,
    PRIMARY KEY (user_id, type, contact_id)
) WITHOUT ROWID;
INSERT INTO contacts_typed (user_id, contact_id, type, state, config, s_last_update)
    SELECT user_id, contact_id, type, state, config, s_last_update FROM contacts;
DROP TABLE contacts;
ALTER TABLE contacts_typed RENAME TO contacts;
)sql";

// Step 8: the groups a user was taken out of are found by his own rows
// (his session list and group list ask at every call), not by reading the
// rows of everybody who ever left a group.
const char kFormerMembers[] = R"sql(
CREATE INDEX group_left_by_member ON group_left (member_id);
)sql";

std::vector<SchemaStep> MakeSteps()
{
    // One step may hold several statements; step 1 is split only to be read.
    static const std::string first = std::string(kAccounts) + kChat + kGroups;
    return {
        {1, first.c_str()},
        {2, kFileStore},
        {3, kOrganisation},
        {4, kSmsAndBindings},
        {5, kFileDigests},
        {6, kReservationAges},
        {7, kTypedContacts},
        {8, kFormerMembers},
    };
}

} // namespace

const std::vector<SchemaStep>& StandInSchema()
{
    static const std::vector<SchemaStep> steps = MakeSteps();
    return steps;
}

} // namespace ZelkStandIn
