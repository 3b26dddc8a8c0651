#pragma once
// String-table ids of the texts of the file-type definition editors (res/strings.txt).
enum HeaderEditorStringId : int {
  IDS_ADD_NEW_HEADER = 9407,          // title of the header-list dialog
  IDS_APPEND_HEADER_NOTE = 9408,      // its explanation
  IDS_SOFTWARE_NAME = 9409,
  IDS_FILE_EXTENSION = 9410,
  IDS_SIZE_KB = 9411,                 // "Size(KB)"
  IDS_ADD_EDIT_HEADER = 9412,         // title of the one-record editor
  IDS_SIGNATURE_NOTE = 9413,
  IDS_HEADER_LABEL = 9414,
  IDS_OFFSET_LABEL = 9415,
  IDS_MAX_SIZE_LABEL = 9416,
  IDS_GROUP_LABEL = 9417,
  IDS_INVALID_HEADER_LENGTH = 9418,
  IDS_INVALID_HEADER_FORMAT = 9419,
  IDS_INVALID_OFFSET = 9420,
  IDS_INVALID_SIZE = 9421,
  IDS_NAME_TOO_LONG = 9422,
  IDS_INVALID_NAME = 9423,
  IDS_EXTENSION_TOO_LONG = 9424,
  IDS_INVALID_EXTENSION = 9425,
  IDS_APPEND_FAILED = 9426,
  IDS_SIZE_TOOLTIP = 9427,
  IDS_UNIT_MB = 9428,
  IDS_UNIT_KB = 9429,
  IDS_HEADER_WRITE_FAILED = 9430,     // a rewrite of the definitions file failed
};
