/*
 * Maps a server type number to its upper-case name and to the PgDecoding that says how values of
 * that type are read. kTypes lists the built-in types sorted by number, which the static_assert
 * checks at compile time, so pgType can search it by halving. Only the boolean, byte-string,
 * integer, floating-point and date/time entries get a decoding other than Text. Every other entry
 * decodes as Text, including each array type (the names with a leading underscore), NUMERIC and
 * INTERVAL.
 */
#include "backend/pg/pg_types.h"

#include <algorithm>
#include <iterator>

namespace slt {

namespace {

using enum PgDecoding;

// The built-in types of the server (fixed type numbers below 10000), by number.
// clang-format off
constexpr PgType kTypes[] = {
    {16, "BOOL", Bool}, {17, "BYTEA", Bytea}, {18, "CHAR", Text}, {19, "NAME", Text},
    {20, "INT8", Int}, {21, "INT2", Int}, {22, "INT2VECTOR", Text}, {23, "INT4", Int},
    {24, "REGPROC", Text}, {25, "TEXT", Text}, {26, "OID", Text}, {27, "TID", Text},
    {28, "XID", Text}, {29, "CID", Text}, {30, "OIDVECTOR", Text}, {32, "PG_DDL_COMMAND", Text},
    {114, "JSON", Text}, {142, "XML", Text}, {143, "_XML", Text}, {194, "PG_NODE_TREE", Text},
    {199, "_JSON", Text}, {269, "TABLE_AM_HANDLER", Text}, {271, "_XID8", Text},
    {325, "INDEX_AM_HANDLER", Text}, {600, "POINT", Text}, {601, "LSEG", Text},
    {602, "PATH", Text}, {603, "BOX", Text}, {604, "POLYGON", Text}, {628, "LINE", Text},
    {629, "_LINE", Text}, {650, "CIDR", Text}, {651, "_CIDR", Text}, {700, "FLOAT4", Float},
    {701, "FLOAT8", Float}, {705, "UNKNOWN", Text}, {718, "CIRCLE", Text}, {719, "_CIRCLE", Text},
    {774, "MACADDR8", Text}, {775, "_MACADDR8", Text}, {790, "MONEY", Text}, {791, "_MONEY", Text},
    {829, "MACADDR", Text}, {869, "INET", Text}, {1000, "_BOOL", Text}, {1001, "_BYTEA", Text},
    {1002, "_CHAR", Text}, {1003, "_NAME", Text}, {1005, "_INT2", Text},
    {1006, "_INT2VECTOR", Text}, {1007, "_INT4", Text}, {1008, "_REGPROC", Text},
    {1009, "_TEXT", Text}, {1010, "_TID", Text}, {1011, "_XID", Text}, {1012, "_CID", Text},
    {1013, "_OIDVECTOR", Text}, {1014, "_BPCHAR", Text}, {1015, "_VARCHAR", Text},
    {1016, "_INT8", Text}, {1017, "_POINT", Text}, {1018, "_LSEG", Text}, {1019, "_PATH", Text},
    {1020, "_BOX", Text}, {1021, "_FLOAT4", Text}, {1022, "_FLOAT8", Text},
    {1027, "_POLYGON", Text}, {1028, "_OID", Text}, {1033, "ACLITEM", Text},
    {1034, "_ACLITEM", Text}, {1040, "_MACADDR", Text}, {1041, "_INET", Text},
    {1042, "BPCHAR", Text}, {1043, "VARCHAR", Text}, {1082, "DATE", Date}, {1083, "TIME", Time},
    {1114, "TIMESTAMP", Timestamp}, {1115, "_TIMESTAMP", Text}, {1182, "_DATE", Text},
    {1183, "_TIME", Text}, {1184, "TIMESTAMPTZ", Timestamptz}, {1185, "_TIMESTAMPTZ", Text},
    {1186, "INTERVAL", Text}, {1187, "_INTERVAL", Text}, {1231, "_NUMERIC", Text},
    {1263, "_CSTRING", Text}, {1266, "TIMETZ", Timetz}, {1270, "_TIMETZ", Text},
    {1560, "BIT", Text}, {1561, "_BIT", Text}, {1562, "VARBIT", Text}, {1563, "_VARBIT", Text},
    {1700, "NUMERIC", Text}, {1790, "REFCURSOR", Text}, {2201, "_REFCURSOR", Text},
    {2202, "REGPROCEDURE", Text}, {2203, "REGOPER", Text}, {2204, "REGOPERATOR", Text},
    {2205, "REGCLASS", Text}, {2206, "REGTYPE", Text}, {2207, "_REGPROCEDURE", Text},
    {2208, "_REGOPER", Text}, {2209, "_REGOPERATOR", Text}, {2210, "_REGCLASS", Text},
    {2211, "_REGTYPE", Text}, {2249, "RECORD", Text}, {2275, "CSTRING", Text},
    {2276, "ANY", Text}, {2277, "ANYARRAY", Text}, {2278, "VOID", Text},
    {2279, "TRIGGER", Text}, {2280, "LANGUAGE_HANDLER", Text}, {2281, "INTERNAL", Text},
    {2283, "ANYELEMENT", Text}, {2287, "_RECORD", Text}, {2776, "ANYNONARRAY", Text},
    {2949, "_TXID_SNAPSHOT", Text}, {2950, "UUID", Text}, {2951, "_UUID", Text},
    {2970, "TXID_SNAPSHOT", Text}, {3115, "FDW_HANDLER", Text}, {3220, "PG_LSN", Text},
    {3221, "_PG_LSN", Text}, {3310, "TSM_HANDLER", Text}, {3361, "PG_NDISTINCT", Text},
    {3402, "PG_DEPENDENCIES", Text}, {3500, "ANYENUM", Text}, {3614, "TSVECTOR", Text},
    {3615, "TSQUERY", Text}, {3642, "GTSVECTOR", Text}, {3643, "_TSVECTOR", Text},
    {3644, "_GTSVECTOR", Text}, {3645, "_TSQUERY", Text}, {3734, "REGCONFIG", Text},
    {3735, "_REGCONFIG", Text}, {3769, "REGDICTIONARY", Text}, {3770, "_REGDICTIONARY", Text},
    {3802, "JSONB", Text}, {3807, "_JSONB", Text}, {3831, "ANYRANGE", Text},
    {3838, "EVENT_TRIGGER", Text}, {3904, "INT4RANGE", Text}, {3905, "_INT4RANGE", Text},
    {3906, "NUMRANGE", Text}, {3907, "_NUMRANGE", Text}, {3908, "TSRANGE", Text},
    {3909, "_TSRANGE", Text}, {3910, "TSTZRANGE", Text}, {3911, "_TSTZRANGE", Text},
    {3912, "DATERANGE", Text}, {3913, "_DATERANGE", Text}, {3926, "INT8RANGE", Text},
    {3927, "_INT8RANGE", Text}, {4072, "JSONPATH", Text}, {4073, "_JSONPATH", Text},
    {4089, "REGNAMESPACE", Text}, {4090, "_REGNAMESPACE", Text}, {4096, "REGROLE", Text},
    {4097, "_REGROLE", Text}, {4191, "REGCOLLATION", Text}, {4192, "_REGCOLLATION", Text},
    {4451, "INT4MULTIRANGE", Text}, {4532, "NUMMULTIRANGE", Text},
    {4533, "TSMULTIRANGE", Text}, {4534, "TSTZMULTIRANGE", Text},
    {4535, "DATEMULTIRANGE", Text}, {4536, "INT8MULTIRANGE", Text},
    {4537, "ANYMULTIRANGE", Text}, {4538, "ANYCOMPATIBLEMULTIRANGE", Text},
    {4600, "PG_BRIN_BLOOM_SUMMARY", Text}, {4601, "PG_BRIN_MINMAX_MULTI_SUMMARY", Text},
    {5017, "PG_MCV_LIST", Text}, {5038, "PG_SNAPSHOT", Text}, {5039, "_PG_SNAPSHOT", Text},
    {5069, "XID8", Text}, {5077, "ANYCOMPATIBLE", Text}, {5078, "ANYCOMPATIBLEARRAY", Text},
    {5079, "ANYCOMPATIBLENONARRAY", Text}, {5080, "ANYCOMPATIBLERANGE", Text},
    {6150, "_INT4MULTIRANGE", Text}, {6151, "_NUMMULTIRANGE", Text},
    {6152, "_TSMULTIRANGE", Text}, {6153, "_TSTZMULTIRANGE", Text},
    {6155, "_DATEMULTIRANGE", Text}, {6157, "_INT8MULTIRANGE", Text},
};
// clang-format on
static_assert(std::is_sorted(std::begin(kTypes), std::end(kTypes),
                             [](const PgType& a, const PgType& b) { return a.oid < b.oid; }));

}  // namespace

PgType pgType(unsigned oid) {
    // lower_bound, with an entry-to-number comparison, returns the first entry whose number is not
    // below oid. Example: oid 23 lands on the INT4 entry, and oid 31 lands on PG_DDL_COMMAND (32),
    // whose number differs.
    const auto it = std::lower_bound(std::begin(kTypes), std::end(kTypes), oid,
                                     [](const PgType& t, unsigned o) { return t.oid < o; });
    // A number past the end or between entries is not an error. The result keeps the asked number
    // with an empty name and Text decoding, so values of any type outside the table are still read
    // as text.
    if (it == std::end(kTypes) || it->oid != oid) return {oid, "", PgDecoding::Text};
    // A hit returns the table entry with its own decoding. For example, 1184 gives TIMESTAMPTZ
    // with Timestamptz, while 1185, its array, gives Text.
    return *it;
}

std::string pgTypeName(unsigned oid) {
    // An unknown number gives an empty string rather than an error, so callers that print names
    // must handle that case.
    return std::string(pgType(oid).name);
}

}  // namespace slt
