#pragma once
// The value layer and the schema records in one include: field type codes,
// charsets, the schema records, record images and blob handles.

#include "blobData.h"
#include "charsets.h"
#include "fieldTypes.h"
#include "recordLayout.h"
#include "schemaRecords.h"
