/* The file-store client library. A transfer is named by the int id that its
 * start call returns; the library moves the data on threads of its own and
 * reports through g_fdfs_callback, which the caller fills before FDFSStart.
 *
 * Callbacks run on the library's threads, several transfers at a time; the
 * callbacks of one transfer come one after another. Every callback carries
 * the id its start call returned. Error codes of fdfs_close_cb:
 *   0 success
 *   10 tracker unreachable         11 token refused       12 storage unreachable
 *   40 upload refused by tracker   41 upload data failed  42 local data ended early
 *   43 stored file not accepted    60 download data fetch failed
 *   61 file unknown to the tracker 62 download refused    63 download incomplete
 * Texts (the token, signed addresses, file contents) never reach a log. */
#ifndef DEPOTCORE_DEPOTCORE_H
#define DEPOTCORE_DEPOTCORE_H

#include <stdint.h>

#if defined(__GNUC__)
#define DEPOTCORE_API __attribute__((visibility("default")))
#else
#define DEPOTCORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FDFS_OK = 0,
    FDFS_ERR_CONNECT_TRACKER = 10,
    FDFS_ERR_SSO = 11,
    FDFS_ERR_CONNECT_STORAGE = 12,
    FDFS_ERR_UPLOAD_PREPARE = 40,
    FDFS_ERR_UPLOAD_DATA = 41,
    FDFS_ERR_UPLOAD_FETCH = 42,
    FDFS_ERR_UPLOAD_FILEINFO = 43,
    FDFS_ERR_DOWNLOAD_FETCH = 60,
    FDFS_ERR_DOWNLOAD_FILEINFO = 61,
    FDFS_ERR_DOWNLOAD_PREPARE = 62,
    FDFS_ERR_DOWNLOAD_DATA = 63
};

/* The file-store token, before FDFSStart; a new one replaces it. */
DEPOTCORE_API void SetUserToken(const char* token);
/* One tracker of the store; once per tracker, before FDFSStart. Trackers are
 * tried in the order given. */
DEPOTCORE_API void SetTrackerServer(const char* host, int port);
/* Starts the four thread pools (urgent transfers use the high pools). Non-zero
 * when the library runs (also when it ran already); zero without a tracker. */
DEPOTCORE_API int FDFSStart(int uploadThreads, int uploadHighThreads, int downloadThreads, int downloadHighThreads);
/* Loads what the transfers need (the HTTP library) on a thread of its own,
 * so that a later FDFSStart finds it loaded instead of loading it itself. */
DEPOTCORE_API void FDFSPrepare(void);
/* Cancels what runs, joins the threads and forgets token and trackers. */
DEPOTCORE_API void FDFSStop(void);

/* Uploads localPath (UTF-8). UploadFile stores a plain file (head icons),
 * UploadC7File a chat file. A new upload of a path whose earlier upload was
 * cancelled or failed continues where the store stopped. 0 when refused. */
DEPOTCORE_API int UploadFile(const char* localPath, const char* extension, int urgent);
DEPOTCORE_API int UploadC7File(const char* localPath, const char* extension, int urgent);
/* Downloads uri into localPath, from the position the caller's download
 * prepare callback gives. 0 when refused. */
DEPOTCORE_API int DownloadFile(const char* localPath, const char* uri, int urgent);
/* Stop a transfer; allowed from inside its own callbacks. Its close callback
 * still comes, with an error. */
DEPOTCORE_API void CancelUpload(int id);
DEPOTCORE_API void CancelDownload(int id);

struct fdfs_callback_table {
    /* The caller computes the file's digest. */
    void (*fdfs_calc_file_hashcode_cb)(int id);
    /* The caller seeks its file to startOffset and gives the file's size; no
     * answer, or another size, ends the upload with 40. */
    void (*fdfs_upload_prepair_cb)(int id, int reserved, uint64_t* fileSize, int64_t startOffset);
    /* The caller reads up to size bytes; 0 means the end of the file. */
    void (*fdfs_upload_readdata_cb)(int id, char* buffer, int size, int* bytesRead);
    /* The caller gives the offset at which its file continues; a negative
     * one (a size the caller does not expect) ends the download with 62. */
    void (*fdfs_download_prepair_cb)(int id, int reserved, int64_t fileSize, int64_t* position);
    /* The caller writes all size bytes. */
    void (*fdfs_download_writedata_cb)(int id, int reserved1, int reserved2, const char* data, int size);
    void (*fdfs_progress_cb)(int id);
    /* Once at the end: fileText is the new remote identifier of an upload,
     * the local path of a download. */
    void (*fdfs_close_cb)(int id, const char* fileText, int errorCode);
};

DEPOTCORE_API extern struct fdfs_callback_table g_fdfs_callback;

#ifdef __cplusplus
}
#endif

#endif
