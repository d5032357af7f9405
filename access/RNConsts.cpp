// Texts of the named messages of the data-access library.
#include "access/RNConsts.h"

namespace RNConsts {

// Gives each message name its text, so that code can raise a message, or compare one it caught,
// without spelling it again. Some texts are complete sentences; others are printf formats whose %s
// the raising code has to fill. The pointers are constant as well as the characters, and they are
// set without running code at start-up, so static objects elsewhere can use them while being
// constructed. The include of the header must stay: a const object at namespace scope is local to
// its file unless an extern declaration was seen first, and other files would then fail to link.
const char* const sattributenotfount = "Attribute %s not found";
// The default branch of TRNSQLGenerator::GenerateSQL raises this for a statement type it has no
// case for.
const char* const sbadstatementtype = "Bad statement type";
// GenerateSQL raises this when the updating table has an empty name, before it clears its builders
// or the parameter list.
const char* const sbadtableinfoname = "TableInfo name must be provided";
const char* const sbadupdatingtable = "Wrong UpdatingTable value - table %s is unknown";
const char* const sbinarytoolong = "Binary value is too long: %s";
const char* const sblobmustbecached = "Blob must be in cached mode";
const char* const scannotconverttype = "Cannot convert type";
const char* const sconnectionclosed = "Cannot perform this operation on an closed connection";
const char* const sconnectionnotconnected = "Connection is not connected";
const char* const sconnectionnotdefined = "Connection is not defined";
const char* const sconnectionopen = "Cannot perform this operation on an opened connection";
// The line break is part of the text, so the parameter name stands on a second line and code that
// shows the message must cope with two lines.
const char* const sconnectparaminternalerror = "Internal error\r\nConnection parameter: %s";
const char* const sconnectparamnamemissing = "Connection parameter name missing";
const char* const sconnectparamnameunknown = "Connection parameter name is unknown: %s";
const char* const sdatatruncated = "Date or time value was truncated: %s";
const char* const sdateencodeerror = "Invalid argument to date encode";
// GenerateRecCountSQL raises this rather than wrap an empty query in SELECT COUNT(*).
const char* const semptysqlstatement = "No SQL statement provided";
const char* const sencryptionnotsupported = "Data type can't be encrypted: %s";
const char* const sfieldnotfound = "Field %s not found";
const char* const sfieldsnotcorresponding = "Fields of received result set do not correspond to fields of source dataset";
const char* const sfractiontruncated = "Fractional part was truncated: %s";
const char* const sillegalaggregate = "Illegal aggregate expression";
const char* const sillegalfilter = "Illegal filter expression";
const char* const sillegalinternalcalc = "Illegal internal calc expression";
const char* const sindexfieldnameswithunidirectional = "IndexFieldNames must be empty when UniDirectional is True";
// Raised by TJWTransaction::CheckInactive; snotintransaction is its counterpart in CheckActive.
// The two texts differ only in "active" and "inactive", so take care not to swap them.
const char* const sintransaction = "Can't perform operation on active transaction";
const char* const sinvalidbatchoperation = "The SQL statement is not allowable for a bulk operation";
const char* const sinvalidbatchparameters = "Invalid batch parameters count";
const char* const sinvalidbinaryvalue = "Invalid binary value: %s";
const char* const sinvalidblob = "Invalid BLOB";
const char* const sinvalidblobvalue = "Invalid blob value: %s";
const char* const sinvalidbooleanvalue = "%s is an invalid boolean value";
// Takes two arguments, the parameter name and then the value: Port and abc give the second line "
// Port=abc".
const char* const sinvalidconnectparamvalue = "Invalid connection parameter or value:\r\n  %s=%s";
const char* const sinvaliddatamapping = "Value can't be converted: %s";
const char* const sinvaliddatetimevalue = "%s is an invalid date or time value";
// The escaped quotes are part of the text, so the argument is the bare type name, without quotes
// of its own.
const char* const sinvaliddblength = "Length can't be specified for the \"%s\" database type";
const char* const sinvaliddbscale = "Scale can't be specified for the \"%s\" database type";
const char* const sinvalidguidvalue = "%s is an invalid GUID value";
const char* const sinvalidindex = "Array index out of range";
const char* const sinvalidintegervalue = "%s is an invalid integer value";
const char* const sinvalidintervalvalue = "%s is an invalid Interval value";
const char* const sinvalidnumericvalue = "%s is an invalid numeric value";
const char* const sinvalidsharedobject = "Invalid SharedObject";
const char* const sinvalidsqltimestampvalue = "%s is an invalid SQLTimeStamp value";
const char* const sinvalidvaluescale = "%s has invalid scale";
const char* const sneedblobtype = "Field is not BLOB";
const char* const snoconnectionsintransaction = "There are no connections in the transaction";
const char* const snodatatofetch = "There is no data to fetch";
// Raised in two ways: through the service's RaiseError when a row condition would be empty, and as
// ESmartFetchError when a smart fetch finds no key. A handler has to tell them apart by exception
// class, since the text is the same.
const char* const snokeyfields = "Key fields not found";
const char* const snotdefineddbtype = "Database type is not defined";
const char* const snotintransaction = "Can't perform operation on inactive transaction";
const char* const snumericoverflow = "Numeric overflow";
// PrepareSmartFetchParams raises this as ESmartFetchError when the parser finds no place for a
// condition in the query.
const char* const sonlyselectallowed = "Only SELECT statement is allowed";
const char* const sopeningwascanceled = "Query opening was canceled during data fetching";
const char* const soperationnotsupported = "Operation is not supported by the database";
const char* const srecordnotfound = "Record is not found";
const char* const sstringtoolong = "String value is too long: %s";
const char* const stablenamenotdefined = "TableName must be defined";
const char* const sunknowndatatype = "Unknown data type";
const char* const sunknownsmartfetchmode = "Unknown smart fetch mode";
const char* const sunsupporteddbtype = "Unsupported database type: %s";
const char* const sunsupportedisolationlevel = "Unsupported transaction isolation level";
const char* const sunsupportedmetadatakind = "Unsupported metadata kind";
const char* const svalueoutofrange = "Value is out of range: %s";
const char* const svaluetoolong = "Value is too long: %s";

const char* const sconnectparamvaluemissing = "Connection parameter value missing: %s";
const char* const svaluecantbeempty = "Value can't be Empty";
const char* const svaluecantbenull = "Value can't be Null";
const char* const svaluecantbeunknown = "Value can't be Unknown";
const char* const scantconverttoordinal = "Could not convert into ordinal value";
const char* const scantconverttoboolean = "Could not convert into boolean value";
const char* const scantconverttoenum = "Could not convert into enumeration";
const char* const sunknownparamtype = "Unknown parameter type";
const char* const sdecryptionfailed = "Encrypted value of field %s can't be decrypted";

// Also raised as ESmartFetchError; a LIMIT 10 at the statement's own level is enough to cause it,
// while one inside a bracketed subquery after FROM is not.
const char* const ssmartfetchrowlimit = "Smart fetch is not available for a statement that limits its rows";
const char* const sinvalidcolumnnumber = "Invalid column number";
const char* const sinvalidrownumber = "Invalid row number";
const char* const sputcolumndatanotallowed = "The PutColumnData method must be called from the OnPutData event only";
const char* const sinvalidcolumnname = "Invalid column name";

}  // namespace RNConsts
