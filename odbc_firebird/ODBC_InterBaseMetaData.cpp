// ODBC_InterBaseMetaData: Firebird/InterBase type rows, type maps and the
// catalog functions answered from the RDB$ system tables.
// The Firebird layer's client type constants share names with the ODBC
// header's macros, so its headers come before any ODBC header.
#include "firebird/ZQNCatalog.h"
#include "firebird/ZQNConnection.h"
#include "firebird/ZQNDataTypeMap.h"
#include "firebird/ZQNRecordSet.h"
#include "firebird/ZQNSQLTypes.h"
#include "firebird/ZQNTransaction.h"
// clang-format off
#include "odbc_firebird/ODBC_InterBaseMetaData.h"
// clang-format on

#include <algorithm>
#include <cstring>
#include <cctype>

#include "access/JWCommand.h"
#include "access/JWRecordSet.h"
#include "driver/ODBC_Connection.h"
#include "driver/ODBC_SQLRewrite.h"
#include "driver/ODBC_Statement.h"
#include "odbc_firebird/ODBC_InterBaseCommon.h"
#include "memdata/MemDataFields.h"
#include "memdata/MemDataUtils.h"
#include "rtl/FormatSettings.h"

namespace {

// The catalog SELECTs. "%s" marks where a condition (or, inside quotes, a
// name with its quotes doubled) goes.
constexpr const char* STablesSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) TABLE_CAT, CAST (NULL AS VARCHAR(1)) TABLE_SCHEM, CAST (TRIM(RDB$RELATION_NAME) AS VARCHAR(4000)) TABLE_NAME, case when RDB$SYSTEM_FLAG <> 0 then CAST('SYSTEM TABLE' AS VARCHAR(12)) when RDB$VIEW_BLR IS NULL then CAST('TABLE' AS VARCHAR(12)) else CAST('VIEW' AS VARCHAR(12)) end TABLE_TYPE, CAST (NULL AS VARCHAR(1)) REMARKS FROM RDB$RELATIONS %s ORDER BY 4,3)";
// The %s mark stands behind a finished WHERE clause, so its value must be empty or begin with
// "AND". When the grantee owns the table the grantor is reported as _SYSTEM, otherwise the stored
// grantor is given. The privilege CASE has no ELSE, so a row with another privilege letter comes
// back with a Null PRIVILEGE.
constexpr const char* STablePrivilegesSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) TABLE_CAT, CAST (NULL AS VARCHAR(1)) TABLE_SCHEM, CAST(TRIM(P.RDB$RELATION_NAME) AS VARCHAR(4000)) TABLE_NAME, CASE WHEN R.RDB$OWNER_NAME = P.RDB$USER THEN CAST('_SYSTEM' AS VARCHAR(67)) ELSE CAST(TRIM(P.RDB$GRANTOR) AS VARCHAR(4000)) END GRANTOR, CAST(TRIM(P.RDB$USER) AS VARCHAR(4000)) GRANTEE, CASE WHEN P.RDB$PRIVILEGE = 'S' THEN CAST('SELECT' AS VARCHAR(10)) WHEN P.RDB$PRIVILEGE = 'I' THEN CAST('INSERT' AS VARCHAR(10)) WHEN P.RDB$PRIVILEGE = 'U' THEN CAST('UPDATE' AS VARCHAR(10)) WHEN P.RDB$PRIVILEGE = 'D' THEN CAST('DELETE' AS VARCHAR(10)) WHEN P.RDB$PRIVILEGE = 'R' THEN CAST('REFERENCES' AS VARCHAR(10)) END PRIVILEGE, CASE WHEN P.RDB$GRANT_OPTION = '1' THEN CAST('YES' AS VARCHAR(3)) WHEN P.RDB$GRANT_OPTION = '0' THEN CAST('NO' AS VARCHAR(3)) END IS_GRANTABLE FROM RDB$USER_PRIVILEGES P INNER JOIN RDB$RELATIONS R ON (P.RDB$RELATION_NAME = R.RDB$RELATION_NAME) WHERE P.RDB$OBJECT_TYPE = 0 %s ORDER BY TABLE_NAME, PRIVILEGE, GRANTEE)";
// This template has no WHERE: the %s mark continues the ON condition of the last join, so its
// value must begin with "AND". A grant on the whole table has a Null field name; the CASE then
// compares the column name with itself, which gives one row for every column of that table.
constexpr const char* SColumnPrivilegesSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) TABLE_CAT, CAST (NULL AS VARCHAR(1)) TABLE_SCHEM, CAST(TRIM(F.RDB$RELATION_NAME) AS VARCHAR(4000)) TABLE_NAME, CAST(TRIM(F.RDB$FIELD_NAME) AS VARCHAR(4000)) COLUMN_NAME, CASE WHEN R.RDB$OWNER_NAME = P.RDB$USER THEN CAST('_SYSTEM' AS VARCHAR(67)) ELSE CAST(TRIM(P.RDB$GRANTOR) AS VARCHAR(4000)) END GRANTOR, CAST(TRIM(P.RDB$USER) AS VARCHAR(4000)) GRANTEE, CASE WHEN P.RDB$PRIVILEGE = 'S' THEN CAST('SELECT' AS VARCHAR(10)) WHEN P.RDB$PRIVILEGE = 'I' THEN CAST('INSERT' AS VARCHAR(10)) WHEN P.RDB$PRIVILEGE = 'U' THEN CAST('UPDATE' AS VARCHAR(10)) WHEN P.RDB$PRIVILEGE = 'D' THEN CAST('DELETE' AS VARCHAR(10)) WHEN P.RDB$PRIVILEGE = 'R' THEN CAST('REFERENCES' AS VARCHAR(10)) END PRIVILEGE, CASE WHEN P.RDB$GRANT_OPTION = '1' THEN CAST('YES' AS VARCHAR(3)) WHEN P.RDB$GRANT_OPTION = '0' THEN CAST('NO' AS VARCHAR(3)) END IS_GRANTABLE FROM RDB$RELATION_FIELDS F INNER JOIN RDB$RELATIONS R ON (F.RDB$RELATION_NAME = R.RDB$RELATION_NAME) JOIN RDB$USER_PRIVILEGES P ON ((F.RDB$RELATION_NAME = P.RDB$RELATION_NAME) AND (P.RDB$OBJECT_TYPE = 0) AND (F.RDB$FIELD_NAME = CASE WHEN NOT(P.RDB$FIELD_NAME) IS NULL THEN P.RDB$FIELD_NAME ELSE F.RDB$FIELD_NAME END)) %s ORDER BY TABLE_NAME, COLUMN_NAME, PRIVILEGE)";
// The mark follows a bare "AND", so an empty condition would leave invalid SQL. Segment positions
// count from 0 in the system table and KEY_SEQ from 1, hence the + 1.
constexpr const char* SPrimaryKeysSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) TABLE_CAT, CAST (NULL AS VARCHAR(1)) TABLE_SCHEM, CAST (TRIM(C.RDB$RELATION_NAME) AS VARCHAR(4000)) TABLE_NAME, CAST (TRIM(S.RDB$FIELD_NAME) AS VARCHAR(4000)) COLUMN_NAME, CAST(S.RDB$FIELD_POSITION + 1 AS SMALLINT) KEY_SEQ, CAST (TRIM(C.RDB$CONSTRAINT_NAME) AS VARCHAR(4000)) PK_NAME FROM RDB$RELATION_CONSTRAINTS C INNER JOIN RDB$INDEX_SEGMENTS S ON (C.RDB$INDEX_NAME = S.RDB$INDEX_NAME) WHERE C.RDB$CONSTRAINT_TYPE = CAST('PRIMARY KEY' AS VARCHAR(11)) AND %s ORDER BY C.RDB$RELATION_NAME, S.RDB$FIELD_POSITION)";
constexpr const char* SForeignKeysSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) PKTABLE_CAT, CAST (NULL AS VARCHAR(1)) PKTABLE_SCHEM, CAST (TRIM(II.RDB$RELATION_NAME) AS VARCHAR(64)) PKTABLE_NAME, CAST (TRIM(SS.RDB$FIELD_NAME) AS VARCHAR(64)) PKCOLUMN_NAME, CAST (NULL AS VARCHAR(1)) FKTABLE_CAT, CAST (NULL AS VARCHAR(1)) FKTABLE_SCHEM, CAST (TRIM(I.RDB$RELATION_NAME) AS VARCHAR(64)) FKTABLE_NAME, CAST (TRIM(S.RDB$FIELD_NAME) AS VARCHAR(64)) FKCOLUMN_NAME, CAST(S.RDB$FIELD_POSITION + 1 AS SMALLINT) KEY_SEQ, CAST(CASE RC.RDB$UPDATE_RULE WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2 WHEN 'SET DEFAULT' THEN 4 ELSE 3 END AS SMALLINT) UPDATE_RULE, CAST(CASE RC.RDB$DELETE_RULE WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2 WHEN 'SET DEFAULT' THEN 4 ELSE 3 END AS SMALLINT) DELETE_RULE, CAST (TRIM(C.RDB$CONSTRAINT_NAME) AS VARCHAR(64)) FK_NAME, CAST (TRIM(II.RDB$INDEX_NAME) AS VARCHAR(64)) PK_NAME, CAST(7 AS SMALLINT) DEFERRABILITY FROM RDB$INDICES I INNER JOIN RDB$INDICES II ON (I.RDB$FOREIGN_KEY = II.RDB$INDEX_NAME) INNER JOIN RDB$INDEX_SEGMENTS S ON (I.RDB$INDEX_NAME = S.RDB$INDEX_NAME) INNER JOIN RDB$INDEX_SEGMENTS SS ON (II.RDB$INDEX_NAME = SS.RDB$INDEX_NAME AND SS.RDB$FIELD_POSITION = S.RDB$FIELD_POSITION) INNER JOIN RDB$RELATION_CONSTRAINTS C ON (I.RDB$INDEX_NAME = C.RDB$INDEX_NAME) LEFT JOIN RDB$REF_CONSTRAINTS RC ON (RC.RDB$CONSTRAINT_NAME = C.RDB$CONSTRAINT_NAME) WHERE NOT(I.RDB$FOREIGN_KEY IS NULL) %s  %s)";
// The mark takes a complete WHERE clause. A Null unique flag counts as not unique, just as 0 does.
// The ORDER BY numbers are NON_UNIQUE, TYPE_1, INDEX_QUALIFIER, INDEX_NAME and ORDINAL_POSITION,
// so moving a column in the list changes the sort as well.
constexpr const char* SStatisticsSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) TABLE_CAT, CAST (NULL AS VARCHAR(1)) TABLE_SCHEM, CAST(TRIM(I.RDB$RELATION_NAME) AS VARCHAR(4000)) TABLE_NAME, CASE WHEN (I.RDB$UNIQUE_FLAG IS NULL) or (I.RDB$UNIQUE_FLAG = 0) THEN 1 ELSE 0 END NON_UNIQUE, CAST (NULL AS VARCHAR(1)) INDEX_QUALIFIER, CAST(TRIM(I.RDB$INDEX_NAME) AS VARCHAR(4000)) INDEX_NAME, 3 TYPE_1, S.RDB$FIELD_POSITION + 1 ORDINAL_POSITION, CAST(TRIM(S.RDB$FIELD_NAME) AS VARCHAR(4000)) COLUMN_NAME, CAST(CASE WHEN I.RDB$INDEX_TYPE = 1 THEN 'D' ELSE 'A' END AS CHAR(1)) ASC_OR_DESC, null CARDINALITY, NULL PAGES_1, CAST(I.RDB$EXPRESSION_SOURCE AS VARCHAR(254)) FILTER_CONDITION FROM RDB$INDICES I INNER JOIN RDB$INDEX_SEGMENTS S ON (I.RDB$INDEX_NAME = S.RDB$INDEX_NAME) %s ORDER BY 4, 7, 5, 6, 8)";
// The procedure catalog's SELECTs name a procedure by "{N}" (its name, or
// on a server with packages PACKAGE.PROCEDURE for a packaged one) and join
// parameters to their procedure with "{J}" (on a server with packages the
// package as well).
constexpr const char* SPlainProcedureName = "TRIM(P.RDB$PROCEDURE_NAME)";
// A procedure LOG in package UTIL is named UTIL.LOG, and one outside a package just LOG. The same
// expression is selected as the name and compared with the caller's name, so a name taken from one
// procedure catalog result finds its parameters in the other.
constexpr const char* SPackagedProcedureName =
    "CASE WHEN P.RDB$PACKAGE_NAME IS NOT NULL THEN TRIM(P.RDB$PACKAGE_NAME) || '.' || TRIM(P.RDB$PROCEDURE_NAME) "
    "ELSE TRIM(P.RDB$PROCEDURE_NAME) END";
// IS NOT DISTINCT FROM treats two Nulls as equal. With a plain "=" the parameters of procedures
// outside packages, whose package name is Null on both sides, would vanish from the result.
constexpr const char* SSamePackage = " AND P.RDB$PACKAGE_NAME IS NOT DISTINCT FROM PP.RDB$PACKAGE_NAME";
// GetProcedures reads only the third column of this SELECT, the name, and supplies the other
// values itself. The position of that column therefore matters, also for ORDER BY 3.
constexpr const char* SProceduresSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) PROCEDURE_CAT , CAST (NULL AS VARCHAR(1)) PROCEDURE_SCHEM, CAST({N} AS VARCHAR(4000)) PROCEDURE_NAME, CAST (NULL AS VARCHAR(1)) NUM_INPUT_PARAMS, CAST (NULL AS VARCHAR(1)) NUM_OUTPUT_PARAMS, CAST (NULL AS VARCHAR(1)) NUM_RESULT_SETS, CAST (NULL AS VARCHAR(1)) REMARKS, CAST(1 AS SMALLINT) PROCEDURE_TYPE FROM RDB$PROCEDURES P %s ORDER BY 3)";
// Most of these columns have no alias and GetColumns reads them all by position as f[0] to f[17],
// so a column may only be inserted or moved together with that code. For text without a sub-type
// field 4 carries the character set, otherwise the sub-type. Field 12 is the precision of an exact
// number and the character count in other cases. For an array both lengths are multiplied by the
// element count taken from its bounds.
constexpr const char* SColumnsSQL =
    R"(SELECT CAST(TRIM(RF.RDB$RELATION_NAME) AS VARCHAR(4000)), CAST(TRIM(RF.RDB$FIELD_NAME) AS VARCHAR(4000)), RF.RDB$FIELD_POSITION, F.RDB$FIELD_TYPE, CASE  WHEN    (F.RDB$FIELD_TYPE = 37 OR F.RDB$FIELD_TYPE = 14) AND (F.RDB$FIELD_SUB_TYPE = 0 OR F.RDB$FIELD_SUB_TYPE IS NULL)  THEN    F.RDB$CHARACTER_SET_ID ELSE  F.RDB$FIELD_SUB_TYPE END, CASE  WHEN    F.RDB$DIMENSIONS IS NULL  THEN    F.RDB$FIELD_LENGTH ELSE   (SELECT SUM(D.RDB$UPPER_BOUND - D.RDB$LOWER_BOUND + 1)   FROM RDB$FIELD_DIMENSIONS D WHERE D.RDB$FIELD_NAME = F.RDB$FIELD_NAME) * F.RDB$FIELD_LENGTH END, CASE  WHEN    F.RDB$FIELD_TYPE = 35  THEN    3 ELSE  -F.RDB$FIELD_SCALE END, RF.RDB$NULL_FLAG, RF.RDB$DEFAULT_SOURCE, F.RDB$DEFAULT_SOURCE, RF.RDB$DESCRIPTION, F.RDB$DESCRIPTION, CASE  WHEN    (F.RDB$FIELD_TYPE IN (7, 8, 16)) AND NOT (F.RDB$FIELD_SUB_TYPE IS NULL) AND (F.RDB$FIELD_SUB_TYPE > 0)  THEN    F.RDB$FIELD_PRECISION  WHEN    F.RDB$DIMENSIONS IS NULL  THEN     CASE      WHEN        (F.RDB$CHARACTER_LENGTH IS NULL) OR (F.RDB$CHARACTER_LENGTH = 0)      THEN        F.RDB$FIELD_LENGTH    ELSE      F.RDB$CHARACTER_LENGTH    END ELSE   (SELECT SUM(D.RDB$UPPER_BOUND - D.RDB$LOWER_BOUND + 1) FROM RDB$FIELD_DIMENSIONS D WHERE D.RDB$FIELD_NAME = F.RDB$FIELD_NAME) *   CASE    WHEN      (F.RDB$CHARACTER_LENGTH IS NULL) OR (F.RDB$CHARACTER_LENGTH = 0)    THEN      F.RDB$FIELD_LENGTH  ELSE    F.RDB$CHARACTER_LENGTH  END END, CASE  WHEN    F.RDB$DIMENSIONS IS NULL  THEN    0 ELSE  F.RDB$DIMENSIONS END, CASE   WHEN    F.RDB$COMPUTED_BLR IS NULL  THEN    0 ELSE   1 END, F.RDB$NULL_FLAG, F.RDB$CHARACTER_LENGTH, (SELECT CS.RDB$BYTES_PER_CHARACTER FROM RDB$CHARACTER_SETS CS WHERE CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID) FROM RDB$RELATION_FIELDS RF INNER JOIN RDB$FIELDS F ON (RF.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) %s ORDER BY 1, 3)";
// The mark stands inside quotes, so its value is a bare table name with its quotes doubled, not a
// condition. GetSpecialColumns reads the five columns by position: name, field type, sub-type,
// length and scale.
constexpr const char* SSpecialColumnsSQL =
    R"(SELECT CAST(TRIM(S.RDB$FIELD_NAME) AS VARCHAR(4000)) FIELD_NAME, F.RDB$FIELD_TYPE FIELD_TYPE, CASE WHEN F.RDB$FIELD_SUB_TYPE IS NULL THEN 0 ELSE F.RDB$FIELD_SUB_TYPE END FIELD_SUB_TYPE , CASE WHEN F.RDB$CHARACTER_LENGTH IS NULL THEN F.RDB$FIELD_LENGTH ELSE F.RDB$CHARACTER_LENGTH END FIELD_LENGTH, -F.RDB$FIELD_SCALE FIELD_SCALE FROM RDB$RELATION_CONSTRAINTS C INNER JOIN RDB$INDEX_SEGMENTS S ON (C.RDB$INDEX_NAME = S.RDB$INDEX_NAME) INNER JOIN RDB$RELATION_FIELDS RF ON (RF.RDB$RELATION_NAME = C.RDB$RELATION_NAME AND RF.RDB$FIELD_NAME = S.RDB$FIELD_NAME) INNER JOIN RDB$FIELDS F ON (RF.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) WHERE C.RDB$CONSTRAINT_TYPE = CAST('PRIMARY KEY' AS VARCHAR(11)) AND C.RDB$RELATION_NAME = '%s' ORDER BY S.RDB$FIELD_POSITION)";
// GetProcedureColumns reads these columns by position as f[0] to f[14]. Parameter type 0 (input)
// is reported as 1 and type 1 (output) as 4, so ORDER BY 1, 3, 11 lists the inputs of a procedure
// before its outputs, each in parameter order. "{J}" directly follows the name comparison and the
// %s mark follows "{J}", so both values must be empty or begin with "AND".
constexpr const char* SProcedureParamsSQL =
    R"(SELECT CAST({N} AS VARCHAR(4000)) PROCEDURE_NAME, CAST(TRIM(PP.RDB$PARAMETER_NAME) AS VARCHAR(4000)) COLUMN_NAME, CASE WHEN PP.RDB$PARAMETER_TYPE = 0 THEN 1 WHEN PP.RDB$PARAMETER_TYPE = 1 THEN 4 END COLUMN_TYPE, F.RDB$FIELD_TYPE DATA_TYPE, CASE WHEN (F.RDB$FIELD_TYPE = 37 OR F.RDB$FIELD_TYPE = 14) AND (F.RDB$FIELD_SUB_TYPE = 0 OR F.RDB$FIELD_SUB_TYPE IS NULL) THEN F.RDB$CHARACTER_SET_ID ELSE F.RDB$FIELD_SUB_TYPE END SQL_DATETIME_SUB, CASE WHEN F.RDB$DIMENSIONS IS NULL THEN F.RDB$FIELD_LENGTH ELSE (SELECT SUM(D.RDB$UPPER_BOUND - D.RDB$LOWER_BOUND + 1)FROM RDB$FIELD_DIMENSIONS D WHERE D.RDB$FIELD_NAME = F.RDB$FIELD_NAME) * F.RDB$FIELD_LENGTH END, CASE WHEN F.RDB$FIELD_TYPE = 35 THEN 3 ELSE -F.RDB$FIELD_SCALE END DECIMAL_DIGITS, F.RDB$NULL_FLAG, COALESCE(PP.RDB$DEFAULT_SOURCE, F.RDB$DEFAULT_SOURCE) COLUMN_DEF, F.RDB$DESCRIPTION, PP.RDB$PARAMETER_NUMBER ORDINAL_POSITION, CASE WHEN (F.RDB$FIELD_TYPE IN (7, 8, 16)) AND NOT (F.RDB$FIELD_SUB_TYPE IS NULL) AND (F.RDB$FIELD_SUB_TYPE > 0) THEN F.RDB$FIELD_PRECISION WHEN F.RDB$DIMENSIONS IS NULL THEN CASE WHEN (F.RDB$CHARACTER_LENGTH IS NULL) OR (F.RDB$CHARACTER_LENGTH = 0) THEN F.RDB$FIELD_LENGTH ELSE F.RDB$CHARACTER_LENGTH END ELSE (SELECT SUM(D.RDB$UPPER_BOUND - D.RDB$LOWER_BOUND + 1) FROM RDB$FIELD_DIMENSIONS D WHERE D.RDB$FIELD_NAME = F.RDB$FIELD_NAME) * CASE WHEN (F.RDB$CHARACTER_LENGTH IS NULL) OR (F.RDB$CHARACTER_LENGTH = 0) THEN F.RDB$FIELD_LENGTH ELSE F.RDB$CHARACTER_LENGTH END END, CASE WHEN F.RDB$DIMENSIONS IS NOT NULL THEN F.RDB$DIMENSIONS ELSE 0 END, F.RDB$CHARACTER_LENGTH, (SELECT CS.RDB$BYTES_PER_CHARACTER FROM RDB$CHARACTER_SETS CS WHERE CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID) FROM RDB$PROCEDURE_PARAMETERS PP, RDB$FIELDS F, RDB$PROCEDURES P WHERE PP.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME AND P.RDB$PROCEDURE_NAME = PP.RDB$PROCEDURE_NAME{J} %s ORDER BY 1, 3, 11)";

// The SELECT forms for servers before InterBase 7.5, which know neither
// CASE nor CAST of computed columns: one plain SELECT per kind of row,
// joined by UNION ALL. "%s" marks take the same condition each.
constexpr const char* SOlderTablesTableSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) TABLE_CAT, CAST (NULL AS VARCHAR(1)) TABLE_SCHEM, CAST (TRIM(RDB$RELATION_NAME) AS VARCHAR(4000)) TABLE_NAME, CAST('TABLE' AS VARCHAR(12)) TABLE_TYPE, CAST (NULL AS VARCHAR(1)) REMARKS FROM RDB$RELATIONS WHERE (RDB$VIEW_BLR IS NULL) AND (RDB$SYSTEM_FLAG = 0) AND %s)";
// The three branches do not overlap: tables and views require a system flag of 0, and a system
// view is listed as SYSTEM TABLE only. This agrees with the CASE in STablesSQL, which tests the
// system flag before the view definition. Each branch ends in "AND %s" and so needs a condition
// that is not empty.
constexpr const char* SOlderTablesViewSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) TABLE_CAT, CAST (NULL AS VARCHAR(1)) TABLE_SCHEM, CAST (TRIM(RDB$RELATION_NAME) AS VARCHAR(4000)) TABLE_NAME, CAST('VIEW' AS VARCHAR(12)) TABLE_TYPE, CAST (NULL AS VARCHAR(1)) REMARKS FROM RDB$RELATIONS WHERE (RDB$VIEW_BLR IS NOT NULL) AND (RDB$SYSTEM_FLAG = 0) AND %s)";
constexpr const char* SOlderTablesSystemSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) TABLE_CAT, CAST (NULL AS VARCHAR(1)) TABLE_SCHEM, CAST (TRIM(RDB$RELATION_NAME) AS VARCHAR(4000)) TABLE_NAME, CAST('SYSTEM TABLE' AS VARCHAR(12)) TABLE_TYPE, CAST (NULL AS VARCHAR(1)) REMARKS FROM RDB$RELATIONS WHERE (RDB$SYSTEM_FLAG <> 0) AND %s)";
// One branch per privilege: the privilege's name and its letter go where
// "{P}" and "{L}" stand.
constexpr const char* SOlderTablePrivilegeSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) TABLE_CAT, CAST (NULL AS VARCHAR(1)) TABLE_SCHEM, CAST(TRIM(P.RDB$RELATION_NAME) AS VARCHAR(4000)) TABLE_NAME, CAST (NULL AS VARCHAR(1)) GRANTOR, CAST(TRIM(P.RDB$USER) AS VARCHAR(4000)) GRANTEE, CAST('{P}' AS VARCHAR(10)) PRIVILEGE, CAST (NULL AS VARCHAR(1)) IS_GRANTABLE FROM RDB$USER_PRIVILEGES P INNER JOIN RDB$RELATIONS R ON (P.RDB$RELATION_NAME = R.RDB$RELATION_NAME) AND P.RDB$PRIVILEGE = '{L}' WHERE P.RDB$OBJECT_TYPE = 0 %s)";
// "{J}" decides whether a branch expands whole-table grants to every column or takes grants on a
// single column. The %s mark continues the ON condition, as in the form for newer servers, and its
// value must begin with "AND".
constexpr const char* SOlderColumnPrivilegeSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) TABLE_CAT, CAST (NULL AS VARCHAR(1)) TABLE_SCHEM, CAST(TRIM(F.RDB$RELATION_NAME) AS VARCHAR(4000)) TABLE_NAME, CAST(TRIM(F.RDB$FIELD_NAME) AS VARCHAR(4000)) COLUMN_NAME, CAST (NULL AS VARCHAR(1)) GRANTOR, CAST(TRIM(P.RDB$USER) AS VARCHAR(4000)) GRANTEE, CAST('{P}' AS VARCHAR(10)) PRIVILEGE, CAST (NULL AS VARCHAR(1)) IS_GRANTABLE FROM RDB$RELATION_FIELDS F INNER JOIN RDB$RELATIONS R ON (F.RDB$RELATION_NAME = R.RDB$RELATION_NAME) JOIN RDB$USER_PRIVILEGES P ON ((F.RDB$RELATION_NAME = P.RDB$RELATION_NAME) AND {J}) AND P.RDB$PRIVILEGE = '{L}' %s)";
// The join condition of a privilege on the whole table, and on one column.
constexpr const char* SOlderTableGrantJoin = "(F.RDB$FIELD_NAME = F.RDB$FIELD_NAME) AND (P.RDB$FIELD_NAME IS NULL)";
// A single-column grant names its column and matches just that one. The Null test in each of the
// two joins keeps a grant from being reported by both.
constexpr const char* SOlderColumnGrantJoin = "(F.RDB$FIELD_NAME = P.RDB$FIELD_NAME) AND NOT(P.RDB$FIELD_NAME IS NULL)";
// There is no WHERE here: the condition extends the ON of the join behind an "AND" and may not be
// empty, which is why OlderStatisticsSQL puts "(1=1)" in place of an empty one.
constexpr const char* SOlderUniqueIndexesSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) TABLE_CAT, CAST (NULL AS VARCHAR(1)) TABLE_SCHEM, CAST(TRIM(I.RDB$RELATION_NAME) AS VARCHAR(4000)) TABLE_NAME, 0 NON_UNIQUE, CAST (NULL AS VARCHAR(1)) INDEX_QUALIFIER, CAST(TRIM(I.RDB$INDEX_NAME) AS VARCHAR(4000)) INDEX_NAME, 3 TYPE_1, S.RDB$FIELD_POSITION + 1 ORDINAL_POSITION, CAST(TRIM(S.RDB$FIELD_NAME) AS VARCHAR(4000)) COLUMN_NAME, CAST('A' AS CHAR(1)) ASC_OR_DESC, null CARDINALITY, NULL PAGES_1, CAST(I.RDB$EXPRESSION_SOURCE AS VARCHAR(254)) FILTER_CONDITION FROM RDB$INDICES I INNER JOIN RDB$INDEX_SEGMENTS S ON (I.RDB$INDEX_NAME = S.RDB$INDEX_NAME) AND NOT(I.RDB$UNIQUE_FLAG IS NULL OR I.RDB$UNIQUE_FLAG = 0) AND %s)";
constexpr const char* SOlderNonUniqueIndexesSQL =
    R"(SELECT CAST (NULL AS VARCHAR(1)) TABLE_CAT, CAST (NULL AS VARCHAR(1)) TABLE_SCHEM, CAST(TRIM(I.RDB$RELATION_NAME) AS VARCHAR(4000)) TABLE_NAME, 1 NON_UNIQUE, CAST (NULL AS VARCHAR(1)) INDEX_QUALIFIER, CAST(TRIM(I.RDB$INDEX_NAME) AS VARCHAR(4000)) INDEX_NAME, 3 TYPE_1, S.RDB$FIELD_POSITION + 1 ORDINAL_POSITION, CAST(TRIM(S.RDB$FIELD_NAME) AS VARCHAR(4000)) COLUMN_NAME, CAST('A' AS CHAR(1)) ASC_OR_DESC, null CARDINALITY, NULL PAGES_1, CAST(I.RDB$EXPRESSION_SOURCE AS VARCHAR(254)) FILTER_CONDITION FROM RDB$INDICES I INNER JOIN RDB$INDEX_SEGMENTS S ON (I.RDB$INDEX_NAME = S.RDB$INDEX_NAME) AND ((I.RDB$UNIQUE_FLAG IS NULL) OR (I.RDB$UNIQUE_FLAG = 0)) AND %s)";
// The two halves list stored and computed columns and tell them apart by the last constant, 0 or
// 1, which stands at the position of the computed flag in SColumnsSQL. The constant before it is
// the dimension count, so this form reports no arrays. Both marks take a complete WHERE clause.
// The first 15 positions must keep their meaning in step with SColumnsSQL, since GetColumns reads
// both forms with the same indexes.
constexpr const char* SOlderColumnsSQL =
    R"(SELECT CAST(TRIM(RF.RDB$RELATION_NAME) AS VARCHAR(4000)), CAST(TRIM(RF.RDB$FIELD_NAME) AS VARCHAR(4000)), RF.RDB$FIELD_POSITION, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH, -F.RDB$FIELD_SCALE, RF.RDB$NULL_FLAG, RF.RDB$DEFAULT_VALUE, F.RDB$DEFAULT_VALUE, RF.RDB$DESCRIPTION, F.RDB$DESCRIPTION, F.RDB$CHARACTER_LENGTH, 0, 0 FROM RDB$RELATION_FIELDS RF INNER JOIN RDB$FIELDS F ON (RF.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) %s UNION ALL SELECT CAST(TRIM(RF.RDB$RELATION_NAME) AS VARCHAR(4000)), CAST(TRIM(RF.RDB$FIELD_NAME) AS VARCHAR(4000)), RF.RDB$FIELD_POSITION, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH, -F.RDB$FIELD_SCALE, RF.RDB$NULL_FLAG, RF.RDB$DEFAULT_VALUE, F.RDB$DEFAULT_VALUE, RF.RDB$DESCRIPTION, F.RDB$DESCRIPTION, F.RDB$CHARACTER_LENGTH, 0, 1 FROM RDB$RELATION_FIELDS RF INNER JOIN RDB$FIELDS F ON (RF.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) %s ORDER BY 1, 3)";
// Field order and the quoted mark match SSpecialColumnsSQL, so GetSpecialColumns reads either form
// with the same code. Here the sub-type may be Null, which NumberOf turns into 0.
constexpr const char* SOlderSpecialColumnsSQL =
    R"(SELECT CAST(TRIM(S.RDB$FIELD_NAME) AS VARCHAR(4000)) FIELD_NAME, F.RDB$FIELD_TYPE FIELD_TYPE, F.RDB$FIELD_SUB_TYPE FIELD_SUB_TYPE, F.RDB$FIELD_LENGTH FIELD_LENGTH, -F.RDB$FIELD_SCALE FIELD_SCALE FROM RDB$RELATION_CONSTRAINTS C INNER JOIN RDB$INDEX_SEGMENTS S ON (C.RDB$INDEX_NAME = S.RDB$INDEX_NAME) INNER JOIN RDB$RELATION_FIELDS RF ON (RF.RDB$RELATION_NAME = C.RDB$RELATION_NAME AND RF.RDB$FIELD_NAME = S.RDB$FIELD_NAME) INNER JOIN RDB$FIELDS F ON (RF.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) WHERE C.RDB$CONSTRAINT_TYPE = CAST('PRIMARY KEY' AS VARCHAR(11)) AND C.RDB$RELATION_NAME = '%s' ORDER BY S.RDB$FIELD_POSITION)";
// The first half lists input parameters (column type 1) and the second output parameters (4),
// replacing the CASE of the newer form. Positions 0 to 12 mean the same as in SProcedureParamsSQL.
// The name is selected and matched as PP.RDB$PROCEDURE_NAME, without a package.
constexpr const char* SOlderProcedureParamsSQL =
    R"(SELECT CAST(TRIM(PP.RDB$PROCEDURE_NAME) AS VARCHAR(4000)) PROCEDURE_NAME, CAST(TRIM(PP.RDB$PARAMETER_NAME) AS VARCHAR(4000)) COLUMN_NAME, 1 COLUMN_TYPE, F.RDB$FIELD_TYPE DATA_TYPE, F.RDB$FIELD_SUB_TYPE SQL_DATETIME_SUB, F.RDB$FIELD_LENGTH, -F.RDB$FIELD_SCALE DECIMAL_DIGITS, F.RDB$NULL_FLAG, F.RDB$DEFAULT_VALUE COLUMN_DEF, F.RDB$DESCRIPTION, PP.RDB$PARAMETER_NUMBER ORDINAL_POSITION, F.RDB$CHARACTER_LENGTH, 0 FROM RDB$PROCEDURE_PARAMETERS PP, RDB$FIELDS F, RDB$PROCEDURES P WHERE PP.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME AND P.RDB$PROCEDURE_NAME = PP.RDB$PROCEDURE_NAME AND PP.RDB$PARAMETER_TYPE = 0 %sUNION ALL SELECT CAST(TRIM(PP.RDB$PROCEDURE_NAME) AS VARCHAR(4000)) PROCEDURE_NAME, CAST(TRIM(PP.RDB$PARAMETER_NAME) AS VARCHAR(4000)) COLUMN_NAME, 4 COLUMN_TYPE, F.RDB$FIELD_TYPE DATA_TYPE, F.RDB$FIELD_SUB_TYPE SQL_DATETIME_SUB, F.RDB$FIELD_LENGTH, -F.RDB$FIELD_SCALE DECIMAL_DIGITS, F.RDB$NULL_FLAG, F.RDB$DEFAULT_VALUE COLUMN_DEF, F.RDB$DESCRIPTION, PP.RDB$PARAMETER_NUMBER ORDINAL_POSITION, F.RDB$CHARACTER_LENGTH, 0 FROM RDB$PROCEDURE_PARAMETERS PP, RDB$FIELDS F, RDB$PROCEDURES P WHERE PP.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME AND P.RDB$PROCEDURE_NAME = PP.RDB$PROCEDURE_NAME AND PP.RDB$PARAMETER_TYPE = 1 %s ORDER BY 1, 3, 11)";

constexpr const char* STablesSystemCondition = "(RDB$SYSTEM_FLAG <> 0)";
constexpr const char* STablesUserCondition = "(RDB$SYSTEM_FLAG = 0)";
// Repeats the test of the NON_UNIQUE column in SStatisticsSQL in its negated form, so the rows it
// keeps are those reported with NON_UNIQUE 0. The two must change together.
constexpr const char* SUniqueCondition = "NOT(I.RDB$UNIQUE_FLAG IS NULL OR I.RDB$UNIQUE_FLAG = 0)";

// Fills the "%s" marks of a template left to right in one pass, so a
// value that itself holds "%s" is never filled again.
std::string Fill(const std::string& text, std::initializer_list<std::string> values) {
  // With fewer values than marks the remaining marks stay in the text, and surplus values are
  // ignored: "a %s %s" filled with only "x" gives "a x %s". Callers must therefore pass as many
  // values as the template has marks, in their order.
  std::string result;
  auto value = values.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && value != values.end()) {
      result += *value++;
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

// A name value for a quoted "%s" mark: every single quote doubled.
std::string DoubleQuotes(const std::string& value) {
  // The name O'NEIL becomes O''NEIL, which SQL reads back as the one quote inside the literal.
  std::string result;
  for (char c : value) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result;
}

// The comparison is exact and case-sensitive, so table types must arrive in upper case and without
// quotes to be found.
bool Contains(const std::vector<std::string>& list, const char* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// text with every "{K}" mark replaced by its value.
std::string Marks(std::string text, std::initializer_list<std::pair<const char*, const char*>> marks) {
  // Marks are replaced one key after the other, so a value holding a later key in braces would be
  // expanded too. That is unlike Fill, and it is why only the constants of this file are passed
  // here, while names given by the caller go through Fill.
  for (const auto& mark : marks) {
    const std::string key = std::string("{") + mark.first + "}";
    // The search resumes behind the inserted value. A value that contained its own key would
    // otherwise be replaced without end.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + std::strlen(mark.second)))
      text.replace(at, key.size(), mark.second);
  }
  return text;
}

// Branches joined by " UNION ALL ".
std::string UnionAll(const std::vector<std::string>& branches) {
  // An empty list gives an empty string. Each caller adds its ORDER BY with column numbers to the
  // joined text, so it sorts the union as a whole.
  std::string result;
  for (const std::string& branch : branches) result += (result.empty() ? "" : " UNION ALL ") + branch;
  return result;
}

// The system tables leave many flags and lengths Null where 0 is meant, and the shorter SELECT
// forms leave fields Null as well. Reading both as 0 lets the callers work with plain integers,
// but after this call an absent value can no longer be told from a stored 0.
std::int32_t NumberOf(const Variant& value) { return value.IsNull() || value.IsEmpty() ? 0 : value.AsInteger(); }

// The value is narrowed to 16 bits without a check, so it must lie between -32768 and 32767; the
// largest constant passed in this file is 32765.
Variant Small(int value) { return Variant(static_cast<std::int16_t>(value)); }
// Takes 64 bits so that computed sizes can be passed directly, but keeps 32: a size above
// 2147483647 would not survive the cast.
Variant Int(std::int64_t value) { return Variant(static_cast<std::int32_t>(value)); }

// A default clause as the system tables keep it ("DEFAULT 0") as the
// value text ODBC reports ("0"); Null stays Null.
Variant DefaultValueText(const Variant& source) {
  // Absent text gives Null, meaning that no default was declared, which differs from a default
  // whose text is empty.
  if (source.IsNull() || source.IsEmpty()) return Variant::Null();
  std::string text = TrimStr(source.AsString());
  // The keyword is removed in any letter case, but only as a whole word: "default 'A'" gives
  // "'A'", while a text beginning with DEFAULTS is kept as it is. The size tests come first so
  // that neither substr nor text[7] reads beyond the end.
  if (text.size() >= 7 && UpperCaseStr(text.substr(0, 7)) == "DEFAULT" &&
      (text.size() == 7 || std::isspace(static_cast<unsigned char>(text[7]))))
    text = TrimStr(text.substr(7));
  return Variant(text);
}

// Keeps Null apart from an empty string, since converting the variant directly to text would lose
// that difference for the application.
Variant TextOrNull(const Variant& value) {
  return value.IsNull() || value.IsEmpty() ? Variant::Null() : Variant(value.AsString());
}

// These are the types that have a CHAR_OCTET_LENGTH in the catalog results. For them the callers
// measure the buffer from the length in characters or bytes, for all others from the column size.
bool IsCharacterOrBinary(int sqlType) {
  switch (sqlType) {
    case SQL_WLONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WCHAR:
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR: return true;
    default: return false;
  }
}

// Field number i of the current row of a record set, as a variant.
Variant FieldValue(TJWRecordSet& recordSet, void* recBuf, int index) {
  Variant value;
  recordSet.GetFieldAsVariant(recordSet.Fields->GetItem(index), recBuf, value);
  return value;
}

// Fraction digits of the server's times.
constexpr int TimeFractionDigits = 4;

// Collects the SQLGetTypeInfo attributes that InitTypeInfo varies from row to row. A null quote or
// createParams leaves the matching attributes as the structure initialises them.
TODBCTypeInfoArgs TypeArgs(const char* quote, const char* createParams, int nullable, int searchable, bool numeric,
                           const Variant& minScale, const Variant& maxScale) {
  TODBCTypeInfoArgs args;
  // The suffix is the last character of the prefix: "X'" gives the prefix X' and the suffix '. A
  // quote that is given must have at least one character, because size() - 1 on an empty string
  // would make substr throw.
  if (quote != nullptr) {
    args.LiteralPrefix = Variant(quote);
    args.LiteralSuffix = Variant(std::string(quote).substr(std::string(quote).size() - 1));
  }
  if (createParams != nullptr) args.CreateParams = Variant(createParams);
  args.Nullable = static_cast<std::int16_t>(nullable);
  args.CaseSensitive = 0;
  args.Searchable = static_cast<std::int16_t>(searchable);
  // Signedness and auto-increment only have a meaning for numbers, so for other types these two
  // attributes keep their initial value.
  if (numeric) {
    args.UnsignedAttribute = Small(0);
    args.AutoUniqueValue = Small(0);
  }
  args.FixedPrecScale = Small(0);
  args.MinimumScale = minScale;
  args.MaximumScale = maxScale;
  return args;
}

}  // namespace

// ---- Type information ----

void TODBCCustomInterBaseMetaData::InitTypeInfo() {
  // The base class runs first, and the rows are then added to what it has set up. Null as a scale
  // means that the type has no scale, which differs from zero, a scale fixed at 0.
  TODBCMetaData::InitTypeInfo();
  const Variant null = Variant::Null();
  const Variant zero = Small(0);
  // name, SQL type, literal quote, create parameters, nullable, searchable,
  // numeric attributes, minimum and maximum scale. Besides the server's
  // declared types, rows for every SQL type a column is described with
  // (FLOAT as SQL_REAL, CHAR as SQL_CHAR, BOOLEAN, binary strings, text
  // blobs as SQL_LONGVARCHAR), so no described column reports "UNKNOWN".
  AddTypeInfo("BLOB SUB_TYPE TEXT", SQL_WLONGVARCHAR, TypeArgs("'", nullptr, 1, 3, false, null, null));
  AddTypeInfo("CHAR", SQL_WCHAR, TypeArgs("'", "length", 1, 3, false, zero, Small(8000)));
  // BOOLEAN is the one row with searchable 2 in place of 3, which in ODBC means that it can be
  // used in a WHERE clause with every predicate except LIKE.
  AddTypeInfo("BOOLEAN", SQL_BIT, TypeArgs(nullptr, nullptr, 1, 2, false, null, null));
  AddTypeInfo("BIGINT", SQL_BIGINT, TypeArgs(nullptr, nullptr, 1, 3, true, zero, zero));
  AddTypeInfo("BLOB", SQL_LONGVARBINARY, TypeArgs(nullptr, nullptr, 1, 3, false, null, null));
  // The X' prefix makes applications write binary values as hexadecimal literals, closed by a
  // plain quote.
  AddTypeInfo("VARBINARY", SQL_VARBINARY, TypeArgs("X'", "length", 1, 3, false, null, null));
  AddTypeInfo("BINARY", SQL_BINARY, TypeArgs("X'", "length", 1, 3, false, null, null));
  AddTypeInfo("BLOB SUB_TYPE TEXT", SQL_LONGVARCHAR, TypeArgs("'", nullptr, 1, 3, false, null, null));
  AddTypeInfo("CHAR", SQL_CHAR, TypeArgs("'", "length", 1, 3, false, zero, Small(8000)));
  AddTypeInfo("NUMERIC", SQL_NUMERIC, TypeArgs(nullptr, "precision,scale", 1, 3, true, zero, Small(19)));
  AddTypeInfo("DECIMAL", SQL_DECIMAL, TypeArgs(nullptr, "precision,scale", 1, 3, true, zero, Small(19)));
  AddTypeInfo("INTEGER", SQL_INTEGER, TypeArgs(nullptr, nullptr, 1, 3, true, zero, zero));
  AddTypeInfo("SMALLINT", SQL_SMALLINT, TypeArgs(nullptr, nullptr, 1, 3, true, zero, zero));
  AddTypeInfo("FLOAT", SQL_FLOAT, TypeArgs(nullptr, nullptr, 1, 3, true, zero, Small(4)));
  AddTypeInfo("FLOAT", SQL_REAL, TypeArgs(nullptr, nullptr, 1, 3, true, zero, Small(4)));
  AddTypeInfo("DOUBLE PRECISION", SQL_DOUBLE, TypeArgs(nullptr, nullptr, 1, 3, true, zero, Small(4)));
  AddTypeInfo("VARCHAR", SQL_VARCHAR, TypeArgs("'", "length", 1, 3, false, zero, Small(32765)));
  AddTypeInfo("VARCHAR", SQL_WVARCHAR, TypeArgs("'", "length", 1, 3, false, zero, Small(32765)));
  AddTypeInfo("DATE", SQL_TYPE_DATE, TypeArgs("'", nullptr, 1, 3, false, null, null));
  // Times carry the server's four fraction digits (1/10,000 s): TIME has
  // COLUMN_SIZE 13 and TIMESTAMP 24, both with MAXIMUM_SCALE 4, so that
  // applications send the fraction.
  const auto addTime = [&](const char* name, std::int16_t sqlType) {
    // The row is added first and its column size is then overwritten through TypeInfos.back().
    // Nothing may be added between these two steps, or the size would land in another row.
    AddTypeInfo(name, sqlType, TypeArgs("'", nullptr, 1, 3, false, zero, Small(TimeFractionDigits)));
    TypeInfos.back().ColumnSize = Int(GetColumnSize(sqlType, 0, TimeFractionDigits, false));
  };
  addTime("TIME", SQL_TYPE_TIME);
  // Timestamp columns can hold Null like every other type.
  addTime("TIMESTAMP", SQL_TYPE_TIMESTAMP);
  // These rows share their SQL types with the plain TIME and TIMESTAMP rows and come after them.
  // IsTypeInfoListed finds them by the words WITH TIME ZONE in the name, so the names must keep
  // that text.
  addTime("TIME WITH TIME ZONE", SQL_TYPE_TIME);
  addTime("TIMESTAMP WITH TIME ZONE", SQL_TYPE_TIMESTAMP);
  // The array row is filled by hand because it sets column size, local name and SQL data type
  // directly, which TypeArgs does not cover. Searchable 0 tells applications not to use such a
  // column in a WHERE clause.
  TODBCTypeInfo array;
  array.TypeName = "ARRAY";
  array.DataType = -1000;
  array.ColumnSize = Int(0);
  array.LiteralPrefix = Variant("'");
  array.LiteralSuffix = Variant("'");
  array.Nullable = 1;
  array.CaseSensitive = 0;
  array.Searchable = 0;
  array.FixedPrecScale = Small(0);
  array.LocalTypeName = Variant("ARRAY");
  array.SQLDataType = -1000;
  AddTypeInfoEx(array);
}

bool TODBCCustomInterBaseMetaData::IsTypeInfoListed(TODBCStatement& statement, const TODBCTypeInfo& row) {
  // Only the time zone rows depend on the server; all other rows are listed without looking at the
  // connection.
  if (row.TypeName.find("WITH TIME ZONE") == std::string::npos) return true;
  TGDSConnection* connection = ServerConnection(statement);
  // Time zone types exist from Firebird 4 on. Without an attached Firebird connection the server
  // version cannot be known and the rows stay hidden. The null and connected tests stand first so
  // that the version is not asked of a missing or closed connection.
  return connection != nullptr && connection->GetConnected() && connection->IsFirebirdServer() &&
         connection->GetMajorServerVersion() >= 4;
}

std::vector<std::string> TODBCCustomInterBaseMetaData::GetSupportedTableTypes() {
  // These are the same spellings that STablesSQL returns as TABLE_TYPE and that GetTables looks
  // for in the caller's list, so a new type has to be added in all three places.
  return {"SYSTEM TABLE", "TABLE", "VIEW"};
}

int TODBCCustomInterBaseMetaData::FieldTypeToSQLType(int fieldType) {
  // Translates the field type codes of the system tables into the type codes of the client
  // interface, the form that ZQNDataTypeMap expects: a VARCHAR column, stored as 37, becomes 448.
  // Every code that is not listed, among them 261 for blobs, becomes 520. DescribeCatalogType
  // handles code 23 itself before it calls this method.
  switch (fieldType) {
    case 7: return 500;
    case 8: return 496;
    case 9: return 550;
    case 10: return 482;
    case 12: return 570;
    case 13: return 560;
    case 14: return 452;
    case 16: return 580;
    case 27: return 480;
    case 28: return 32756;
    case 29: return 32754;
    case 35: return 510;
    case 37: return 448;
    default: return 520;
  }
}

std::string TODBCCustomInterBaseMetaData::DBTypeName(int dbType) {
  // The names are spelled like those in InitTypeInfo, so an application can look up the TYPE_NAME
  // of a column in the SQLGetTypeInfo result. An unknown type gives an empty name and no error.
  switch (dbType) {
    case 401: return "BOOLEAN";
    case 402: return "SMALLINT";
    case 403: return "INTEGER";
    case 404: return "BIGINT";
    case 405: return "FLOAT";
    case 406: return "DOUBLE PRECISION";
    case 407: return "DECIMAL";
    case 408: return "NUMERIC";
    case 409: return "DATE";
    case 410: return "TIME";
    case 411: return "TIMESTAMP";
    case 412: return "CHAR";
    case 413: return "VARCHAR";
    case 414: return "BINARY";
    case 415: return "VARBINARY";
    case 416: return "BLOB";
    case 417: return "BLOB SUB_TYPE TEXT";
    case 422: return "TIME WITH TIME ZONE";
    case 423: return "TIMESTAMP WITH TIME ZONE";
    default: return std::string();
  }
}

namespace {

// The characters of the longest text of a single: ten significant digits
// (FloatConverters' text of a FLOAT), a sign, and either a point after
// five zeros ("-0.00001234567935", 17) or an exponent
// ("-1.175494351E-38", 16).
constexpr int SingleTextLength = 17;

// The digits of the integer a NUMERIC or DECIMAL of the given precision is
// stored in (SMALLINT, INTEGER or BIGINT): the server keeps any value that
// integer holds, so a NUMERIC(4,2) holds -327.68.
std::int64_t StorageDigits(std::int64_t precision) {
  // A precision of 4 is stored in 16 bits and can show 5 digits, 9 in 32 bits and 10 digits, 18 in
  // 64 bits and 19 digits. A larger precision is returned unchanged.
  return precision <= 4 ? 5 : precision <= 9 ? 10 : precision <= 18 ? 19 : precision;
}

bool IsExactNumeric(int sqlType) { return sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL; }

}  // namespace

std::int64_t TODBCCustomInterBaseMetaData::GetDisplaySize(int sqlType, std::int64_t s, int d, bool u) {
  // The longest text the driver gives of the type: a single's ten digits,
  // an exact number's stored digits with its sign and point.
  if (sqlType == SQL_REAL) return SingleTextLength;
  // The 2 extra characters are the sign and the decimal point. NUMERIC(4,2) gives 5 + 2 = 7, the
  // length of "-327.68", and NUMERIC(9,2) gives 10 + 2 = 12, the length of "-21474836.48". A size
  // of 0 means that the precision is unknown and is left to the base class.
  if (IsExactNumeric(sqlType) && s > 0) return StorageDigits(s) + 2;
  return TODBCMetaData::GetDisplaySize(sqlType, s, d, u);
}

// For exact numbers this must give the same figure as GetDisplaySize. A smaller one would let an
// application bind a buffer that cuts off the longest value.
Variant TODBCCustomInterBaseMetaData::GetBufferLength(int sqlType, std::int64_t s) {
  // An exact number's default C type is text: its longest text.
  if (IsExactNumeric(sqlType) && s > 0) return Int(StorageDigits(s) + 2);
  return TODBCMetaData::GetBufferLength(sqlType, s);
}

Variant TODBCCustomInterBaseMetaData::GetDecimalDigits(int sqlType, int d) {
  // A double reports the digits passed in, because DescribeCatalogType describes a BIGINT with a
  // scale as a double and its declared scale would otherwise not reach DECIMAL_DIGITS.
  if (sqlType == SQL_DOUBLE) return Small(d);
  return TODBCMetaData::GetDecimalDigits(sqlType, d);
}

// ---- Query building ----

TGDSConnection* TODBCCustomInterBaseMetaData::ServerConnection(TODBCStatement& statement) {
  // The cast gives null when the statement runs on a connection of another class, so each caller
  // has to test the result before using it.
  return dynamic_cast<TGDSConnection*>(statement.GetRecordSet().GetCommand()->GetConnection());
}

// Chooses between the SELECT templates with CASE and the SOlder ones.
bool TODBCCustomInterBaseMetaData::IsModernServer(TODBCStatement& statement) {
  TGDSConnection* connection = ServerConnection(statement);
  // A connection of an unknown kind is treated as a modern server. Every Firebird version counts
  // as modern, and InterBase does from 7.5 on: 7.1 gets the older forms, 7.5 and 8.0 the newer
  // ones.
  if (connection == nullptr) return true;
  if (connection->IsFirebirdServer()) return true;
  const int major = connection->GetMajorServerVersion();
  return major > 7 || (major == 7 && connection->GetMinorServerVersion() >= 5);
}

// Turns a search pattern into the plain name it stands for.
std::string TODBCCustomInterBaseMetaData::UnescapePattern(const std::string& value) {
  std::string result;
  for (char c : value) {
    if (c == '%') continue;
    // An escaping backslash is dropped, so MY\_TAB becomes MY_TAB. The test looks at the last
    // character already kept: a backslash stays only directly after a kept quote or after another
    // kept backslash.
    if (c == '\\' && (result.empty() || (result.back() != '\\' && result.back() != '\''))) continue;
    result += c;
  }
  return result;
}

std::string TODBCCustomInterBaseMetaData::ApplyTrimFunction(const std::string& text) {
  // The templates are written with TRIM, and the name of the function the server is to use is put
  // in here. The text is matched in any letter case and without regard to word limits, so "LTRIM("
  // in a template would be changed too. Apply this to a template before Fill inserts the caller's
  // names; afterwards a name containing "TRIM(" would be altered.
  const std::string replacement = GetTrimFunction() + "(";
  std::string result;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 5 <= text.size() && UpperCaseStr(text.substr(i, 5)) == "TRIM(") {
      result += replacement;
      i += 5;
    } else {
      result += text[i++];
    }
  }
  return result;
}

void TODBCCustomInterBaseMetaData::AddName(TODBCStatement& statement, std::string& condition,
                                           const std::string& expression, const std::string& value) {
  // An empty name and a lone "%" both mean no restriction and add nothing, so the condition may
  // still be empty after this call. Callers must check that before they put WHERE or AND in front
  // of it.
  if (value.empty() || value == "%") return;
  // A value with wildcards is passed on unchanged, because its escapes still matter for the
  // pattern match. A value without them is compared as a plain name and needs its escapes removed
  // first.
  if (IsPattern(value))
    statement.AddNameCondition(condition, ApplyTrimFunction(expression), value, true);
  else
    statement.AddNameCondition(condition, ApplyTrimFunction(expression), UnescapePattern(value), false);
}

void TODBCCustomInterBaseMetaData::OpenQuery(TODBCStatement& statement, TJWRecordSet& recordSet, const std::string& sql,
                                             bool bind) {
  // With bind set, the record set is given the connection and transaction of the statement's main
  // record set. ForEachRow leaves it unset for a record set that a Firebird statement has
  // supplied, since that one already comes with its own transaction.
  if (bind) {
    TJWRecordSet& main = statement.GetRecordSet();
    TJWConnection* connection = main.GetCommand()->GetConnection();
    recordSet.SetConnection(connection);
    // The transaction of the main record set is preferred, so the catalog query reads within the
    // statement's own work. The connection's internal transaction is used only when there is none
    // or the record set is of another class.
    TJWTransaction* transaction = nullptr;
    if (auto* gds = dynamic_cast<TGDSRecordSet*>(&main))
      transaction = static_cast<TJWTransaction*>(gds->GetTransaction());
    if (transaction == nullptr && connection != nullptr) transaction = connection->GetInternalTransaction();
    recordSet.SetTransaction(transaction);
  }
  // Trimming and fetch options are set before Open, as they have to apply to the rows that Open
  // delivers. Names in the system tables are padded with blanks, which would otherwise reach the
  // application.
  recordSet.SetTrimFixedChar(true);
  recordSet.SetTrimVarChar(true);
  recordSet.SetProp(JWProps::prFetchAll, Variant(true));
  recordSet.SetSQL(sql);
  // No fallback that declares functions: a catalog call never changes the
  // database; a failing SELECT is reported as it is.
  recordSet.Open();
}

// Runs a catalog SELECT on a separate record set and hands each row to onRow, so that the
// statement's main record set stays free to receive the result. The record set and the row buffer
// passed to onRow are valid only during that call.
template <class OnRow>
void TODBCCustomInterBaseMetaData::ForEachRow(TODBCStatement& statement, const std::string& sql, OnRow&& onRow) {
  // A Firebird statement gives a record set on the connection's shared
  // transaction and ends its reading work (commit retaining under
  // auto-commit) when it takes it back; any other statement a record set
  // of its class on the main record set's transaction.
  auto* firebird = dynamic_cast<TODBCCustomInterBaseStatement*>(&statement);
  // The way the record set was obtained decides how it is given back: one from CreateRecordSet
  // must return through FreeRecordSet on success and on failure, while one from NewRecordSet is
  // closed here or destroyed with its pointer.
  std::unique_ptr<TJWRecordSet> recordSet =
      firebird != nullptr ? firebird->CreateRecordSet() : statement.NewRecordSet();
  try {
    OpenQuery(statement, *recordSet, sql, firebird == nullptr);
    // The row buffer lives inside the try block, so it is released before the record set it
    // belongs to is given back, on the normal path as well as after an exception.
    MemDataUtils::TRecBuf row(*recordSet);
    recordSet->SetToBegin();
    for (;;) {
      // The end is known only after a read has been tried, so GetEOF is tested after GetNextRecord
      // and before the row is used. An empty result leaves the loop without calling onRow.
      recordSet->GetNextRecord(row.Get());
      if (recordSet->GetEOF()) break;
      onRow(*recordSet, row.Get());
    }
  } catch (...) {
    // The record set goes back before the exception travels on. Without this step a failed catalog
    // query would skip the return that the Firebird statement expects.
    if (firebird != nullptr) firebird->FreeRecordSet(std::move(recordSet));
    throw;
  }
  if (firebird != nullptr)
    firebird->FreeRecordSet(std::move(recordSet));
  else
    recordSet->Close();
}

template <class MakeRow>
void TODBCCustomInterBaseMetaData::FillResult(TODBCStatement& statement, TCatalogResult result, const std::string& sql,
                                              MakeRow&& makeRow) {
  // The order is fixed: CreateFields gives the main record set its columns, the buffer is then
  // made for that layout, the rows are added, and FinishResult closes the work. makeRow must
  // return its values in the column order of the requested catalog result.
  CreateFields(statement, result);
  {
    // The inner block ends the life of the buffer before FinishResult runs.
    MemDataUtils::TRecBuf buffer(statement.GetRecordSet());
    ForEachRow(statement, sql, [&](TJWRecordSet& query, void* row) {
      AddRow(statement, result, buffer.Get(), makeRow(query, row));
    });
  }
  FinishResult(statement);
}

void TODBCCustomInterBaseMetaData::CopyQueryResult(TODBCStatement& statement, TCatalogResult result,
                                                   const std::string& sql) {
  FillResult(statement, result, sql, [&](TJWRecordSet& query, void* row) {
    // Values are matched by position and not by name, so the select list has to follow the column
    // order of the catalog result. Surplus query columns are ignored, and result columns the query
    // does not deliver stay Null.
    const int columns = statement.GetRecordSet().Fields->GetCount();
    std::vector<Variant> values(static_cast<std::size_t>(columns), Variant::Null());
    for (int i = 0; i < columns && i < query.Fields->GetCount(); ++i)
      values[std::size_t(i)] = FieldValue(query, row, i);
    return values;
  });
}

void TODBCCustomInterBaseMetaData::TypeOfColumn(TODBCStatement& statement, TDataType dbType, std::int32_t length,
                                                std::int32_t scale, std::int32_t charsetID, std::int32_t chars,
                                                int& sqlType, int& outLength, int& outScale) {
  // Finds the SQL type by the same steps a result column goes through: the record set's field
  // detection gives a data type, and the statement's mapping turns it into the SQL type. This
  // keeps the catalog in line with what a SELECT on the column describes. Length and scale start
  // with the catalog's values and may be changed by the detection.
  TDataType dataType = 0;
  TDataType subType = 0;
  bool fixed = false;
  outLength = length;
  outScale = scale;
  auto* gds = dynamic_cast<TGDSRecordSet*>(&statement.GetRecordSet());
  if (gds != nullptr) {
    gds->DetectFieldType(std::string(), dbType, length, scale, false, charsetID, chars, false, dataType, subType,
                         outLength, outScale, fixed);
  } else {
    // Without a Firebird record set there is no field detection, and the column is described as
    // VARCHAR. The max guards against a negative answer of the mapping before the cast.
    int subValue = 0;
    dataType = static_cast<TDataType>(std::max(0, ODBC_DataTypeMapping::SQLTypeToDataType(SQL_VARCHAR, subValue)));
  }
  // A fixed-length string has the same data type as a varying one. Only this sub-type lets the
  // mapping answer with CHAR in place of VARCHAR.
  if (fixed && (dataType == dtString || dataType == dtWideString))
    subType = dataType == dtString ? ODBC_DataTypeMapping::dtFixedString : ODBC_DataTypeMapping::dtFixedWideString;
  sqlType = GetSQLTypeForDataType(statement, dataType, subType);
}

Variant TODBCCustomInterBaseMetaData::TransferOctets(TODBCStatement& statement, int sqlType, std::int64_t chars,
                                                     int charsetID, int bytesPerChar) {
  // Only narrow character types are recalculated here. For wide and binary types, an unknown
  // length or a Null from GetBufferLength, that method's answer stands.
  const Variant octets = GetBufferLength(sqlType, chars);
  if (chars <= 0 || octets.IsNull() || (sqlType != SQL_CHAR && sqlType != SQL_VARCHAR && sqlType != SQL_LONGVARCHAR))
    return octets;
  TGDSConnection* connection = ServerConnection(statement);
  // Text is sent in the character set of the connection, so its bytes per character count and not
  // those of the column. The column's own figure is kept when the connection has no character set
  // (0) or the column's ID is 0 or 1, NONE and OCTETS in Firebird, which are not converted.
  int delivered = bytesPerChar;
  if (connection != nullptr && charsetID > 1 && connection->GetConnCharsetID() != 0)
    delivered = connection->GetCharsetBytesPerChar(connection->GetConnCharsetID(), std::string());
  delivered = std::max(delivered, 1);
  // The character count is limited to what a message can hold before it is multiplied. If the
  // connection needs 4 bytes per character, a VARCHAR(10) of a one-byte character set gives 10 * 4
  // = 40.
  return Int(std::min<std::int64_t>(chars, ZQNSQLTypes::MaxMessageTextChars(delivered)) * delivered);
}

// ---- SELECT forms for older servers ----

std::string TODBCCustomInterBaseMetaData::OlderTablesSQL(const std::vector<std::string>& tableTypes,
                                                         const std::string& condition) {
  // An empty type list or a leading "%" asks for all types.
  const bool all = tableTypes.empty() || tableTypes.front() == "%";
  std::vector<std::string> branches;
  if (all || Contains(tableTypes, "TABLE")) branches.push_back(SOlderTablesTableSQL);
  if (all || Contains(tableTypes, "VIEW")) branches.push_back(SOlderTablesViewSQL);
  if (all || Contains(tableTypes, "SYSTEM TABLE")) branches.push_back(SOlderTablesSystemSQL);
  // No branch means that only unknown types were requested. The empty string tells GetTables to
  // return an empty result and to run no query.
  if (branches.empty()) return std::string();
  // Each branch needs its own copy of the condition, since a WHERE clause covers just one SELECT
  // of the union. The condition may not be empty here; GetTables passes "(1=1)" in that case.
  for (std::string& branch : branches) branch = Fill(ApplyTrimFunction(branch), {condition});
  return UnionAll(branches) + " ORDER BY 4,3";
}

std::string TODBCCustomInterBaseMetaData::OlderTablePrivilegesSQL(const std::string& condition) {
  static const std::pair<const char*, const char*> privileges[] = {
      {"INSERT", "I"}, {"UPDATE", "U"}, {"DELETE", "D"}, {"SELECT", "S"}, {"REFERENCES", "R"}};
  const std::string branch = ApplyTrimFunction(SOlderTablePrivilegeSQL);
  std::vector<std::string> branches;
  // Marks runs before Fill, so a table name that contains "{P}" or "{L}" is not taken for a mark.
  for (const auto& p : privileges) branches.push_back(Fill(Marks(branch, {{"P", p.first}, {"L", p.second}}), {condition}));
  return UnionAll(branches) + " ORDER BY 3, 7, 6";
}

std::string TODBCCustomInterBaseMetaData::OlderColumnPrivilegesSQL(const std::string& condition) {
  struct TBranch {
    const char* Privilege;
    const char* Letter;
    const char* Join;
  };
  // UPDATE and REFERENCES appear twice because they can be granted on a whole table or on single
  // columns. The other privileges only need the join that expands a table grant to all its
  // columns.
  static const TBranch privileges[] = {
      {"INSERT", "I", SOlderTableGrantJoin}, {"UPDATE", "U", SOlderTableGrantJoin},
      {"SELECT", "S", SOlderTableGrantJoin}, {"DELETE", "D", SOlderTableGrantJoin},
      {"REFERENCES", "R", SOlderTableGrantJoin}, {"UPDATE", "U", SOlderColumnGrantJoin},
      {"REFERENCES", "R", SOlderColumnGrantJoin}};
  const std::string branch = ApplyTrimFunction(SOlderColumnPrivilegeSQL);
  std::vector<std::string> branches;
  for (const TBranch& p : privileges)
    branches.push_back(Fill(Marks(branch, {{"P", p.Privilege}, {"L", p.Letter}, {"J", p.Join}}), {condition}));
  return UnionAll(branches) + " ORDER BY 3, 4, 7";
}

std::string TODBCCustomInterBaseMetaData::OlderStatisticsSQL(bool uniqueOnly, const std::string& condition) {
  // The index templates end in "AND %s", so an empty condition is replaced by one that holds for
  // every row.
  const std::string c = condition.empty() ? "(1=1)" : condition;
  std::vector<std::string> branches = {Fill(ApplyTrimFunction(SOlderUniqueIndexesSQL), {c})};
  // Uniqueness is a constant in each template, so a request for unique indexes simply leaves out
  // the second branch instead of adding a condition.
  if (!uniqueOnly) branches.push_back(Fill(ApplyTrimFunction(SOlderNonUniqueIndexesSQL), {c}));
  return UnionAll(branches) + " ORDER BY 4, 7, 5, 6, 8";
}

std::string TODBCCustomInterBaseMetaData::OlderColumnsSQL(const std::string& condition) {
  // The caller's condition is copied and extended with opposite tests, so each column appears in
  // exactly one half. The test also keeps both WHERE clauses from being empty when the caller gave
  // no names.
  std::string stored = condition;
  std::string computed = condition;
  ODBC_SQLRewrite::AppendCondition(stored, "F.RDB$COMPUTED_BLR IS NULL");
  ODBC_SQLRewrite::AppendCondition(computed, "NOT (F.RDB$COMPUTED_BLR IS NULL)");
  return Fill(ApplyTrimFunction(SOlderColumnsSQL), {"WHERE " + stored, "WHERE " + computed});
}

std::string TODBCCustomInterBaseMetaData::OlderSpecialColumnsSQL(const std::string& table) {
  // The name is compared with "=", so pattern escapes are removed first and quotes are doubled
  // last; in the reverse order the unescaping would look at the added quotes.
  return Fill(ApplyTrimFunction(SOlderSpecialColumnsSQL), {DoubleQuotes(UnescapePattern(table))});
}

std::string TODBCCustomInterBaseMetaData::OlderProcedureParamsSQL(const std::string& condition) {
  // The condition is repeated for the input and the output half. Filling only one would list the
  // other kind of parameter for all procedures.
  return Fill(ApplyTrimFunction(SOlderProcedureParamsSQL), {condition, condition});
}

// ---- Catalog functions answered by one SELECT ----

void TODBCCustomInterBaseMetaData::GetTables(TODBCStatement& statement, const std::string&, const std::string&,
                                             const std::string& table, const std::vector<std::string>& tableTypes) {
  std::string condition;
  // The older path builds its own type filter from separate SELECTs, so it branches off before the
  // condition on table types is formed.
  if (!IsModernServer(statement)) {
    AddName(statement, condition, "TRIM(RDB$RELATION_NAME)", table);
    const std::string sql = OlderTablesSQL(tableTypes, condition.empty() ? "(1=1)" : condition);
    if (sql.empty())
      EmptyResult(statement, crTables);
    else
      CopyQueryResult(statement, crTables, sql);
    return;
  }
  // Builds one condition for the requested types. TABLE alone gives "(RDB$VIEW_BLR IS NULL) AND
  // (RDB$SYSTEM_FLAG = 0)"; an empty list or a leading "%" skips the step and lists everything.
  if (!tableTypes.empty() && tableTypes.front() != "%") {
    const bool tables = Contains(tableTypes, "TABLE");
    const bool views = Contains(tableTypes, "VIEW");
    // For tables and views together the condition holds for every row. It is still written out,
    // because an empty condition would mean below that neither type was requested.
    if (tables && views)
      condition = "((RDB$VIEW_BLR IS NULL) OR NOT(RDB$VIEW_BLR IS NULL))";
    else if (tables)
      condition = "(RDB$VIEW_BLR IS NULL)";
    else if (views)
      condition = "NOT(RDB$VIEW_BLR IS NULL)";
    if (!Contains(tableTypes, "SYSTEM TABLE")) {
      // Neither tables nor views nor system tables were requested, so no row can match and the
      // query is not sent.
      if (condition.empty()) {
        EmptyResult(statement, crTables);
        return;
      }
      condition += std::string(" AND ") + STablesUserCondition;
    } else {
      // System tables are an alternative to the other types and are joined with OR. The outer
      // parentheses are needed because AddName adds the table name afterwards: without them the
      // name would restrict only the last alternative, and all views, for example, would be listed
      // whatever their name.
      const bool hadText = !condition.empty();
      if (hadText) condition += " OR ";
      condition += STablesSystemCondition;
      if (hadText) condition = "(" + condition + ")";
    }
  }
  AddName(statement, condition, "TRIM(RDB$RELATION_NAME)", table);
  if (!condition.empty()) condition = "WHERE " + condition;
  CopyQueryResult(statement, crTables, Fill(ApplyTrimFunction(STablesSQL), {condition}));
}

void TODBCCustomInterBaseMetaData::GetTablePrivileges(TODBCStatement& statement, const std::string&, const std::string&,
                                                      const std::string& table) {
  std::string condition;
  // The table argument is matched as a pattern even if it holds no wildcard, and an empty one or
  // "%" lists the privileges of all tables.
  if (!table.empty() && table != "%")
    statement.AddNameCondition(condition, ApplyTrimFunction("TRIM(R.RDB$RELATION_NAME)"), table, true);
  if (!condition.empty()) condition = "AND " + condition;
  CopyQueryResult(statement, crTablePrivileges,
                  IsModernServer(statement) ? Fill(ApplyTrimFunction(STablePrivilegesSQL), {condition})
                                            : OlderTablePrivilegesSQL(condition));
}

void TODBCCustomInterBaseMetaData::GetColumnPrivileges(TODBCStatement& statement, const std::string&,
                                                       const std::string&, const std::string& table,
                                                       const std::string& column) {
  std::string condition;
  statement.AddNameCondition(condition, ApplyTrimFunction("TRIM(F.RDB$RELATION_NAME)"), table, false);
  AddName(statement, condition, "TRIM(F.RDB$FIELD_NAME)", column);
  // Both templates continue a join condition at this point, hence "AND" and not "WHERE". The table
  // is matched as a plain name, while the column may be a pattern.
  condition = "AND " + condition;
  CopyQueryResult(statement, crColumnPrivileges,
                  IsModernServer(statement) ? Fill(ApplyTrimFunction(SColumnPrivilegesSQL), {condition})
                                            : OlderColumnPrivilegesSQL(condition));
}

void TODBCCustomInterBaseMetaData::GetPrimaryKeys(TODBCStatement& statement, const std::string&, const std::string&,
                                                  const std::string& table) {
  // The table name is matched as SQLColumns and SQLStatistics match it
  // (case-folded as an identifier under SQL_ATTR_METADATA_ID).
  std::string condition;
  // The condition goes into the template without a leading keyword, since SPrimaryKeysSQL already
  // supplies the "AND".
  statement.AddNameCondition(condition, ApplyTrimFunction("TRIM(C.RDB$RELATION_NAME)"), table, false);
  CopyQueryResult(statement, crPrimaryKeys, Fill(ApplyTrimFunction(SPrimaryKeysSQL), {condition}));
}

void TODBCCustomInterBaseMetaData::GetForeignKeys(TODBCStatement& statement, const std::string&, const std::string&,
                                                  const std::string& pkTable, const std::string&, const std::string&,
                                                  const std::string& fkTable) {
  std::string condition;
  std::string order;
  // The foreign key table restricts alias I. With only this table given, the rows are sorted by
  // the table that is referenced, then by key position, so the columns of a key stay in sequence.
  if (!fkTable.empty()) {
    statement.AddNameCondition(condition, ApplyTrimFunction("TRIM(I.RDB$RELATION_NAME)"), UnescapePattern(fkTable),
                               false);
    order = "ORDER BY II.RDB$RELATION_NAME, S.RDB$FIELD_POSITION";
  }
  // The referenced table restricts alias II, and the rows are sorted by the referencing table.
  // When both tables are given, both conditions apply and this later order replaces the one set
  // above.
  if (!pkTable.empty()) {
    statement.AddNameCondition(condition, ApplyTrimFunction("TRIM(II.RDB$RELATION_NAME)"), UnescapePattern(pkTable),
                               false);
    order = "ORDER BY I.RDB$RELATION_NAME, S.RDB$FIELD_POSITION";
  }
  if (!condition.empty()) condition = "AND (" + condition + ")";
  CopyQueryResult(statement, crForeignKeys, Fill(ApplyTrimFunction(SForeignKeysSQL), {condition, order}));
}

void TODBCCustomInterBaseMetaData::GetStatistics(TODBCStatement& statement, const std::string&, const std::string&,
                                                 const std::string& table, std::int16_t unique, std::int16_t) {
  std::string condition;
  statement.AddNameCondition(condition, ApplyTrimFunction("TRIM(I.RDB$RELATION_NAME)"), table, false);
  // The older forms express uniqueness by the choice of SELECTs, so the condition is passed on
  // without the unique test and without a WHERE.
  if (!IsModernServer(statement)) {
    CopyQueryResult(statement, crStatistics, OlderStatisticsSQL(unique == SQL_INDEX_UNIQUE, condition));
    return;
  }
  // Any value other than SQL_INDEX_UNIQUE lists all indexes.
  if (unique == SQL_INDEX_UNIQUE) ODBC_SQLRewrite::AppendCondition(condition, SUniqueCondition);
  condition = "WHERE " + condition;
  CopyQueryResult(statement, crStatistics, Fill(ApplyTrimFunction(SStatisticsSQL), {condition}));
}

bool TODBCCustomInterBaseMetaData::HasPackages(TODBCStatement& statement) {
  TGDSConnection* connection = ServerConnection(statement);
  // Packages, and with them the RDB$PACKAGE_NAME column, exist from Firebird 3 on. Naming that
  // column on an earlier server would make the SELECT fail.
  return connection != nullptr && connection->IsFirebirdServer() && connection->GetMajorServerVersion() >= 3;
}

std::string TODBCCustomInterBaseMetaData::ProcedureSQL(TODBCStatement& statement, const char* sql) {
  // The name marks are replaced before ApplyTrimFunction, because the inserted expressions contain
  // TRIM themselves and would otherwise keep a function name not meant for this server.
  const bool packages = HasPackages(statement);
  return ApplyTrimFunction(Marks(sql, {{"N", packages ? SPackagedProcedureName : SPlainProcedureName},
                                       {"J", packages ? SSamePackage : ""}}));
}

void TODBCCustomInterBaseMetaData::GetProcedures(TODBCStatement& statement, const std::string&, const std::string&,
                                                 const std::string& procedure) {
  std::string condition;
  // The name is compared with the same expression the SELECT returns, so on a server with packages
  // the caller passes PACKAGE.PROCEDURE for a packaged procedure.
  AddName(statement, condition, HasPackages(statement) ? SPackagedProcedureName : SPlainProcedureName, procedure);
  if (!condition.empty()) condition = "WHERE " + condition;
  FillResult(statement, crProcedures, Fill(ProcedureSQL(statement, SProceduresSQL), {condition}),
             [&](TJWRecordSet& query, void* row) {
               return std::vector<Variant>{Variant::Null(), Variant::Null(), FieldValue(query, row, 2),
                                           Variant::Null(), Variant::Null(), Variant::Null(),
                                           Variant::Null(), Small(SQL_PT_PROCEDURE)};
             });
}

// ---- Catalog functions built row by row ----

void TODBCCustomInterBaseMetaData::GetColumns(TODBCStatement& statement, const std::string&, const std::string&,
                                              const std::string& table, const std::string& column) {
  std::string condition;
  AddName(statement, condition, "TRIM(RF.RDB$RELATION_NAME)", table);
  AddName(statement, condition, "TRIM(RF.RDB$FIELD_NAME)", column);
  std::string sql;
  // The template for newer servers takes a finished WHERE clause or nothing. OlderColumnsSQL gets
  // the bare condition, because it extends it differently for each half and adds WHERE itself.
  if (IsModernServer(statement))
    sql = Fill(ApplyTrimFunction(SColumnsSQL), {condition.empty() ? condition : "WHERE " + condition});
  else
    sql = OlderColumnsSQL(condition);
  FillResult(statement, crColumns, sql, [&](TJWRecordSet& query, void* row) {
    // The older form has no domain null flag and no character-set sizes
    // (fields 15 to 17): those read as Null.
    std::vector<Variant> f(18, Variant::Null());
    for (int i = 0; i < 18 && i < query.Fields->GetCount(); ++i) f[std::size_t(i)] = FieldValue(query, row, i);
    // The column's own default takes precedence over that of its domain, as on the server. With
    // none on the column and "DEFAULT 0" on the domain the result is "0". The remarks follow the
    // same rule.
    const Variant columnDefault = DefaultValueText(f[8].IsNull() ? f[9] : f[8]);
    const Variant remarks = TextOrNull(f[10].IsNull() ? f[11] : f[10]);
    TCatalogTypeFacts facts;
    facts.FieldType = NumberOf(f[3]);
    facts.Sub = NumberOf(f[4]);
    facts.Length = NumberOf(f[5]);
    facts.Scale = NumberOf(f[6]);
    facts.Chars = NumberOf(f[12]);
    facts.Dimensions = NumberOf(f[13]);
    // The flags and sizes are read by position from either SELECT form. Fields the older form
    // lacks have become 0, which DescribeCatalogType takes as unknown.
    facts.Computed = NumberOf(f[14]) == 1;
    facts.CharLength = NumberOf(f[16]);
    facts.BytesPerChar = NumberOf(f[17]);
    const TCatalogTypeColumns type = DescribeCatalogType(statement, facts);
    // Not null when the column or its domain says so.
    const bool notNull = NumberOf(f[7]) == 1 || NumberOf(f[15]) == 1;
    // The values follow the column order of SQLColumns. The stored field position counts from 0
    // and the reported ordinal from 1.
    return std::vector<Variant>{Variant::Null(), Variant::Null(), TextOrNull(f[0]), TextOrNull(f[1]),
                                Small(type.SqlType), Variant(type.TypeName), Int(type.ColumnSize), type.BufferLength,
                                type.DecimalDigits, type.Radix, Small(notNull ? SQL_NO_NULLS : SQL_NULLABLE), remarks,
                                columnDefault, Small(type.SqlDataType), type.DateTimeSub, type.OctetLength,
                                Int(NumberOf(f[2]) + 1), Variant(notNull ? "NO" : "YES")};
  });
}

void TODBCCustomInterBaseMetaData::GetSpecialColumns(TODBCStatement& statement, std::int16_t identifierType,
                                                     const std::string&, const std::string&, const std::string& table,
                                                     std::int16_t, std::int16_t) {
  // Only the best row identifier is answered, from the columns of the primary key. A request for
  // columns that change with each update gets an empty result, and a table without a primary key
  // gives no rows.
  if (identifierType != SQL_BEST_ROWID) {
    EmptyResult(statement, crSpecialColumns);
    return;
  }
  const std::string sql = IsModernServer(statement)
                              ? Fill(ApplyTrimFunction(SSpecialColumnsSQL), {DoubleQuotes(UnescapePattern(table))})
                              : OlderSpecialColumnsSQL(table);
  FillResult(statement, crSpecialColumns, sql, [&](TJWRecordSet& query, void* row) {
    const std::int32_t length = NumberOf(FieldValue(query, row, 3));
    const std::int32_t scale = NumberOf(FieldValue(query, row, 4));
    // The type is found in two steps: the system-table code becomes a client type code, which
    // together with the sub-type gives the data type of the Firebird layer.
    const TDataType dbType = ZQNDataTypeMap::SQLTypeToDBType(FieldTypeToSQLType(NumberOf(FieldValue(query, row, 1))),
                                                             NumberOf(FieldValue(query, row, 2)));
    int sqlType = SQL_VARCHAR;
    int typedLength = length;
    int typedScale = scale;
    TypeOfColumn(statement, dbType, length, scale, 0, 0, sqlType, typedLength, typedScale);
    // For character and binary types the buffer size starts from the length the type detection
    // returned, for other types from the column size. The character set is passed to the detection
    // as 0, so it has no part in this result.
    return std::vector<Variant>{Small(SQL_SCOPE_TRANSACTION), TextOrNull(FieldValue(query, row, 0)), Small(sqlType),
                                Variant(DBTypeName(dbType)), Int(GetColumnSize(sqlType, length, scale, false)),
                                GetBufferLength(sqlType, IsCharacterOrBinary(sqlType)
                                                             ? typedLength
                                                             : GetColumnSize(sqlType, length, scale, false)),
                                GetDecimalDigits(sqlType, scale), Small(SQL_PC_NOT_PSEUDO)};
  });
}

void TODBCCustomInterBaseMetaData::GetProcedureColumns(TODBCStatement& statement, const std::string&,
                                                       const std::string&, const std::string& procedure,
                                                       const std::string& column) {
  std::string condition;
  const bool modern = IsModernServer(statement);
  // The compared expression must be the one the chosen SELECT returns as procedure name. The older
  // form has no packages and takes the name from the parameter table, while the newer one uses the
  // procedure table, with the package where the server knows packages.
  AddName(statement, condition,
          !modern                     ? "TRIM(PP.RDB$PROCEDURE_NAME)"
          : HasPackages(statement)    ? SPackagedProcedureName
                                      : SPlainProcedureName,
          procedure);
  AddName(statement, condition, "TRIM(PP.RDB$PARAMETER_NAME)", column);
  if (!condition.empty()) condition = "AND " + condition;
  const std::string sql =
      modern ? Fill(ProcedureSQL(statement, SProcedureParamsSQL), {condition}) : OlderProcedureParamsSQL(condition);
  FillResult(statement, crProcedureColumns, sql, [&](TJWRecordSet& query, void* row) {
    // The older form has no character lengths and sizes (fields 13 and
    // 14): Null.
    std::vector<Variant> f(15, Variant::Null());
    for (int i = 0; i < 15 && i < query.Fields->GetCount(); ++i) f[std::size_t(i)] = FieldValue(query, row, i);
    // A parameter is typed as a column of its type is (DescribeCatalogType).
    TCatalogTypeFacts facts;
    // The positions differ from those in GetColumns from the character count on: here it is field
    // 11, followed by dimensions, character length and bytes per character. Computed is not set,
    // as a parameter has no expression of its own.
    facts.FieldType = NumberOf(f[3]);
    facts.Sub = NumberOf(f[4]);
    facts.Length = NumberOf(f[5]);
    facts.Scale = NumberOf(f[6]);
    facts.Chars = NumberOf(f[11]);
    facts.Dimensions = NumberOf(f[12]);
    facts.CharLength = NumberOf(f[13]);
    facts.BytesPerChar = NumberOf(f[14]);
    const TCatalogTypeColumns type = DescribeCatalogType(statement, facts);
    // Only the null flag of the parameter's domain is selected, so it alone decides here, unlike
    // in GetColumns, where the column has a flag as well.
    const bool notNull = NumberOf(f[7]) == 1;
    return std::vector<Variant>{Variant::Null(), Variant::Null(), TextOrNull(f[0]), TextOrNull(f[1]),
                                Small(NumberOf(f[2])), Small(type.SqlType), Variant(type.TypeName),
                                Int(type.ColumnSize), type.BufferLength, type.DecimalDigits, type.Radix,
                                Small(notNull ? SQL_NO_NULLS : SQL_NULLABLE), TextOrNull(f[9]), DefaultValueText(f[8]),
                                Small(type.SqlDataType), type.DateTimeSub, type.OctetLength,
                                Int(NumberOf(f[10]) + 1), Variant(notNull ? "NO" : "YES")};
  });
}

TCatalogTypeColumns TODBCCustomInterBaseMetaData::DescribeCatalogType(TODBCStatement& statement,
                                                                      const TCatalogTypeFacts& facts) {
  // Turns the facts of the system tables into the type columns shared by SQLColumns and
  // SQLProcedureColumns. The steps depend on each other: the character count is corrected first,
  // then the SQL type is found, then blobs and arrays get their lengths, and only after that are
  // the sizes computed.
  const int fieldType = facts.FieldType;
  const bool text = fieldType == 14 || fieldType == 37;
  const bool blob = fieldType == 261;
  const std::int32_t length = facts.Length;
  std::int32_t chars = facts.Chars;
  const std::int32_t sub = facts.Sub;
  const std::int32_t dimensions = facts.Dimensions;
  // An exact number of an old database may lack its precision.
  if ((fieldType == 7 || fieldType == 8 || fieldType == 16) && (sub == 1 || sub == 2) && chars == 0) chars = 9;
  // Code 23 is translated here because FieldTypeToSQLType would give it the default 520, the code
  // used for blobs.
  const int clientType = fieldType == 23 ? 590 : FieldTypeToSQLType(fieldType);
  TDataType dbType = ZQNDataTypeMap::SQLTypeToDBType(clientType, sub);
  // A computed text column has no character length of its own: its
  // characters are its bytes divided by its character set's bytes per
  // character (for text the sub-type column holds the character set).
  if (facts.Computed && text && facts.CharLength == 0) chars = length / std::max(1, facts.BytesPerChar);
  // A BIGINT with a scale holds decimal places, which an integer type would lose, so it is
  // described as a double. The change must come before TypeOfColumn and DBTypeName so that SQL
  // type and type name agree.
  if (dbType == zqnBigInt && facts.Scale != 0) dbType = zqnDouble;
  TCatalogTypeColumns type;
  // VARCHAR is the starting value that arrays keep, since TypeOfColumn is skipped for them.
  type.SqlType = SQL_VARCHAR;
  int typedLength = length;
  int typedScale = facts.Scale;
  if (dimensions == 0)
    TypeOfColumn(statement, dbType, length, facts.Scale, text ? sub : 0, chars, type.SqlType, typedLength,
                 typedScale);
  // Under this option character columns longer than 8000 are described as long text. One of
  // exactly 8000 keeps its type.
  if (LongTextAsLongTypes() && dimensions == 0 && (dbType == zqnChar || dbType == zqnVarchar) && chars > 8000)
    type.SqlType = SQL_LONGVARCHAR;
  // A blob has no declared length (its system-table length is that of
  // its id): it takes the largest size, as the descriptors give it. An
  // array travels as text of the default VARCHAR size, as described
  // (2000 under LongTextAsLongTypes).
  if (blob) chars = typedLength = 0;
  // The column size is computed from chars and the octet length of an array from typedLength, so
  // both are set together.
  if (dimensions != 0) chars = typedLength = LongTextAsLongTypes() ? 2000 : 0;
  // Splits the concise type into the verbose type and the date-time subcode that ODBC reports in
  // separate columns. It runs after the last change to SqlType.
  type.SqlDataType = SplitSQLType(type.SqlType, type.DateTimeSub);
  type.TypeName = DBTypeName(dbType);
  // An array is named after its element type: an array of INTEGER is reported as "INTEGER[]".
  if (dimensions > 0) type.TypeName += "[]";
  type.ColumnSize = GetColumnSize(type.SqlType, chars, typedScale, false);
  // BUFFER_LENGTH: the bytes a fetch into the column's default C type
  // transfers; character and binary columns as CHAR_OCTET_LENGTH, which
  // other types have not.
  type.OctetLength = Variant::Null();
  // Text is measured in characters and binary data in bytes. The bytes per character come from the
  // character set if known, otherwise from the lengths: 40 bytes for 10 characters give 4. With no
  // character count 1 is used, which also avoids a division by zero.
  if (IsCharacterOrBinary(type.SqlType))
    type.OctetLength = dimensions != 0 ? GetBufferLength(type.SqlType, typedLength)
                                       : TransferOctets(statement, type.SqlType, text ? chars : typedLength,
                                                        text ? sub : 0,
                                                        facts.BytesPerChar > 0 ? facts.BytesPerChar
                                                        : chars > 0            ? length / chars
                                                                               : 1);
  // The octet length must be set before this line, since character and binary columns take it over
  // as their buffer length. All other types use the column size computed above.
  type.BufferLength =
      IsCharacterOrBinary(type.SqlType) ? type.OctetLength : GetBufferLength(type.SqlType, type.ColumnSize);
  type.DecimalDigits = GetDecimalDigits(type.SqlType, typedScale);
  type.Radix = GetNumPrecRadix(type.SqlType);
  return type;
}

std::string TODBCCustomInterBaseMetaData::GetKeyColumns(TODBCStatement& statement, const std::string&,
                                                        const std::string&, const std::string& table) {
  // Returns the column names of the table's primary key, or else of a unique constraint, separated
  // by semicolons as in "ORDER_ID;LINE_NO". The string is empty when the connection is of another
  // class or the table has neither constraint.
  TGDSConnection* connection = ServerConnection(statement);
  if (connection == nullptr) return std::string();
  // The statement's own transaction is used if it has one, so a key created in it is visible.
  // Otherwise the connection's internal transaction serves.
  TGDSTransaction* transaction = nullptr;
  if (auto* gds = dynamic_cast<TGDSRecordSet*>(&statement.GetRecordSet())) transaction = gds->GetTransaction();
  if (transaction == nullptr) transaction = &connection->GetGDSInternalTransaction();
  const std::unique_ptr<TJWMetaData> metaData = connection->GetMetaDataClass().Create();
  std::string constraint;
  {
    // The inner block confines the row buffer and this record set, which is closed before the same
    // metadata object is asked for the constraint's columns.
    TData& constraints = *metaData->GetMetaData(connection, transaction, "constraints", {"TABLE_NAME=" + table});
    TFieldDesc* nameField = constraints.FindField("CONSTRAINT_NAME");
    TFieldDesc* typeField = constraints.FindField("CONSTRAINT_TYPE");
    MemDataUtils::TRecBuf row(constraints);
    constraints.SetToBegin();
    for (;;) {
      constraints.GetNextRecord(row.Get());
      // The end test follows the read, since only the read shows that there are no more rows.
      // Missing fields end the loop as well, which leaves the constraint name empty.
      if (constraints.GetEOF() || nameField == nullptr || typeField == nullptr) break;
      Variant name, type;
      constraints.GetFieldAsVariant(nameField, row.Get(), name);
      constraints.GetFieldAsVariant(typeField, row.Get(), type);
      const std::string kind = TrimStr(TextOrNull(type).IsNull() ? std::string() : type.AsString());
      // A primary key ends the search at once, even if a unique constraint was noted before it.
      if (kind == "PRIMARY KEY") {
        constraint = TrimStr(name.AsString());
        break;
      }
      // Only the first unique constraint is remembered, as a substitute in case no primary key
      // follows. With UQ_A, UQ_B and then PK_T the result is PK_T; without PK_T it is UQ_A.
      if (kind == "UNIQUE" && constraint.empty()) constraint = TrimStr(name.AsString());
    }
    constraints.Close();
  }
  if (constraint.empty()) return std::string();
  std::string result;
  // Both table and constraint restrict the query, so only the columns of the chosen key are
  // returned. They are joined in the order in which the metadata query delivers them.
  TData& columns = *metaData->GetMetaData(connection, transaction, "constraintcolumns",
                                          {"TABLE_NAME=" + table, "CONSTRAINT_NAME=" + constraint});
  TFieldDesc* columnField = columns.FindField("COLUMN_NAME");
  MemDataUtils::TRecBuf row(columns);
  columns.SetToBegin();
  for (;;) {
    columns.GetNextRecord(row.Get());
    if (columns.GetEOF() || columnField == nullptr) break;
    Variant name;
    columns.GetFieldAsVariant(columnField, row.Get(), name);
    // The separator is written only between names, so the list has no semicolon at either end.
    if (!result.empty()) result += ";";
    result += TrimStr(name.AsString());
  }
  columns.Close();
  return result;
}
