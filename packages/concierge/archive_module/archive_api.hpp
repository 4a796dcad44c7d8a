#pragma once

// libarchive reached through a plug-in module: the library (with the compression and XML libraries it
// pulls in) costs several milliseconds to map at start-up, and only bundle packing and import need it.
// The module hands back a table of libarchive's own functions; la::<name>(...) calls through it, loading
// the module on first use. The types and constants still come from the library's headers.

#include <archive.h>
#include <archive_entry.h>

#include "core/library_table.hpp"

// Every libarchive function the concierge package calls.
#define VESK_ARCHIVE_FUNCTIONS(X) \
  X(archive_entry_copy_gname) \
  X(archive_entry_copy_hardlink) \
  X(archive_entry_copy_pathname) \
  X(archive_entry_copy_stat) \
  X(archive_entry_copy_uname) \
  X(archive_entry_filetype) \
  X(archive_entry_free) \
  X(archive_entry_hardlink) \
  X(archive_entry_hardlink_utf8) \
  X(archive_entry_new) \
  X(archive_entry_pathname) \
  X(archive_entry_pathname_utf8) \
  X(archive_entry_perm) \
  X(archive_entry_set_filetype) \
  X(archive_entry_set_gid) \
  X(archive_entry_set_mtime) \
  X(archive_entry_set_perm) \
  X(archive_entry_set_size) \
  X(archive_entry_set_uid) \
  X(archive_entry_size) \
  X(archive_entry_size_is_set) \
  X(archive_entry_sparse_count) \
  X(archive_entry_mtime) \
  X(archive_entry_symlink) \
  X(archive_entry_symlink_utf8) \
  X(archive_entry_unset_atime) \
  X(archive_entry_unset_birthtime) \
  X(archive_entry_unset_ctime) \
  X(archive_error_string) \
  X(archive_filter_bytes) \
  X(archive_filter_count) \
  X(archive_read_data_block) \
  X(archive_read_free) \
  X(archive_read_new) \
  X(archive_read_next_header) \
  X(archive_read_open_filename) \
  X(archive_read_support_filter_bzip2) \
  X(archive_read_support_filter_gzip) \
  X(archive_read_support_filter_xz) \
  X(archive_read_support_format_tar) \
  X(archive_write_close) \
  X(archive_write_data) \
  X(archive_write_data_block) \
  X(archive_write_disk_new) \
  X(archive_write_disk_set_options) \
  X(archive_write_finish_entry) \
  X(archive_write_free) \
  X(archive_write_header) \
  X(archive_write_new) \
  X(archive_write_open2) \
  X(archive_write_set_format_pax_restricted)

#define VESK_ARCHIVE_API_SYMBOL "vesk_archive_api"

namespace vesk::concierge::la {

// Loaded from libvesk_archive.so on first use; api() throws SystemError when the module is missing.
VESK_LIBRARY_TABLE(VESK_ARCHIVE_FUNCTIONS)

}  // namespace vesk::concierge::la
