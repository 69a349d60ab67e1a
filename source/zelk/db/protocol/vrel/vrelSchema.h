#pragma once
// The value layer of the vrel protocol: type codes and their rules, the
// charset table, the byte codecs of field values, typed comparisons of
// stored values and the date and time value types; the schema records,
// record images and blob handles.

#include "charsets.h"
#include "fieldTypes.h"
#include "compare.h"
#include "dateTime.h"
#include "valueCodecs.h"
#include "blobData.h"
#include "recordLayout.h"
#include "schemaRecords.h"
