// Texts of the replication objects: table columns, external-function
// declarations and the fixed trigger and procedure bodies.
#include "deployment/ReplObjectText.h"

#include <fmt/printf.h>

#include "core/Tandor.h"
#include "text/Case.h"

namespace tandor {

namespace {

// Templates: {X} is the object P + X, {P} the prefix itself; {SELF} and
// {TWIN} are LOG and MAN (or MAN and LOG) in the delete trigger shared by
// both tables.
const char* const kLogFieldTrigger =
    "FOR {SELF}\n"
    "ACTIVE AFTER DELETE POSITION 0\n"
    "AS\n"
    "DECLARE VARIABLE VAR$N INTEGER;\n"
    "BEGIN\n"
    "  SELECT COUNT(*) FROM {TWIN} WHERE SCHEMAID=OLD.SCHEMAID AND SEQID=OLD.SEQID INTO VAR$N;\n"
    "  IF (VAR$N = 0) THEN\n"
    "  BEGIN\n"
    "    DELETE FROM {FIELD} WHERE SCHEMAID=OLD.SCHEMAID AND SEQID=OLD.SEQID;\n"
    "    DELETE FROM {EXT_FILE} WHERE SCHEMAID=OLD.SCHEMAID AND SEQID=OLD.SEQID;\n"
    "  END\n"
    "END";

// Before-insert trigger of LOG. A SEQID is drawn from the SEQID generator only when the insert
// gives none, so rows copied in with their own SEQID, as ManDeleteProcedure does, keep it. STAMP
// is set from the NOWUTC external function; LogSeqIdTrigger can drop that line. {P} stands inside
// the event name literal, so it gets the bare prefix rather than a quoted identifier.
const char* const kLogSeqIdTrigger =
    "FOR {LOG}\n"
    "ACTIVE BEFORE INSERT POSITION 0\n"
    "AS\n"
    "BEGIN\n"
    "  IF (NEW.SEQID IS NULL) THEN\n"
    "    NEW.SEQID = GEN_ID({GEN_SEQID},1);\n"
    "  NEW.STAMP = {NOWUTC}();\n"
    "  POST_EVENT '{P}REPLICATENOW';\n"
    "END";

// After-delete trigger of LOG. When the deleting user is the REPLUSER configured for the row's
// relation, the DBID 0 SNAPSHOT row of the schema and group moves up to the deleted SEQID, but
// only if it is lower. With a snapshot at 10, deleting 14 sets 14, and a later delete of 8 leaves
// 14. Without a CONFIG row, VAR$REPLUSER stays NULL, the comparison is not true and nothing
// changes.
const char* const kLogDeleteSeqIdTrigger =
    "FOR {LOG}\n"
    "ACTIVE AFTER DELETE POSITION 0\n"
    "AS\n"
    "  DECLARE VARIABLE VAR$REPLUSER CHAR(31);\n"
    "BEGIN\n"
    "  SELECT REPLUSER FROM {CONFIG}\n"
    "  WHERE SCHEMAID=OLD.SCHEMAID AND GROUPID=OLD.GROUPID AND RELATIONID=OLD.RELATIONID\n"
    "  INTO VAR$REPLUSER;\n"
    "  IF (USER=VAR$REPLUSER) THEN\n"
    "    UPDATE {SNAPSHOT} SET SEQID=OLD.SEQID WHERE SCHEMAID=OLD.SCHEMAID AND GROUPID=OLD.GROUPID "
    "AND DBID=0 AND SEQID<OLD.SEQID;\n"
    "END";

// Selectable procedure over LOG in which a zero parameter means no filter. That gives four
// branches: schema and group, schema only, group only, or every row, each in schema, group and
// SEQID order. RELATIONNAME and SEPARATOR are reset to NULL before each CONFIG lookup, because a
// singleton SELECT that finds no row leaves its targets unchanged and would carry the previous
// row's values. The two %d are the OLDPKEY and NEWPKEY widths.
const char* const kLog2Procedure =
    "(\n"
    "  PSCHEMAID INTEGER,\n"
    "  PGROUPID INTEGER\n"
    ")\n"
    "RETURNS\n"
    "(\n"
    "  SCHEMAID\tINTEGER,\n"
    "  GROUPID\tINTEGER,\n"
    "  DBMASK\tINTEGER,\n"
    "  DBMASK_PENDING\tINTEGER,\n"
    "  SEQID\tINTEGER,\n"
    "  RELATIONID\tINTEGER,\n"
    "  REPLTYPE\tCHAR(1),\n"
    "  STAMP\t        TIMESTAMP,\n"
    "  OLDPKEY\tVARCHAR(%d),\n"
    "  NEWPKEY\tVARCHAR(%d),\n"
    "  SEPARATOR\tCHAR(1),\n"
    "  RELATIONNAME\tVARCHAR(100)\n"
    ")\n"
    "AS\n"
    "BEGIN\n"
    "  IF (PSCHEMAID<>0 AND PGROUPID<>0) THEN\n"
    "    FOR SELECT "
    "SCHEMAID,GROUPID,DBMASK,DBMASK_PENDING,SEQID,RELATIONID,REPLTYPE,STAMP,OLDPKEY,NEWPKEY FROM "
    "{LOG}\n"
    "        WHERE SCHEMAID=:pschemaid AND GROUPID=:pgroupid\n"
    "        ORDER BY SCHEMAID, GROUPID, SEQID\n"
    "        INTO "
    ":schemaid,:groupid,:dbmask,:dbmask_pending,:seqid,:relationid,:repltype,:stamp,:oldpkey,:"
    "newpkey DO\n"
    "    BEGIN\n"
    "      relationname = NULL;\n"
    "      separator = NULL;\n"
    "      SELECT RELATIONNAME,SEPARATOR FROM {CONFIG}\n"
    "      WHERE SCHEMAID=:schemaid AND GROUPID=:groupid AND RELATIONID=:relationid\n"
    "      INTO :relationname,:separator;\n"
    "      SUSPEND;\n"
    "    END\n"
    "  ELSE IF (PSCHEMAID<>0) THEN\n"
    "    FOR SELECT "
    "SCHEMAID,GROUPID,DBMASK,DBMASK_PENDING,SEQID,RELATIONID,REPLTYPE,STAMP,OLDPKEY,NEWPKEY FROM "
    "{LOG}\n"
    "        WHERE SCHEMAID=:pschemaid\n"
    "        ORDER BY SCHEMAID, GROUPID, SEQID\n"
    "        INTO "
    ":schemaid,:groupid,:dbmask,:dbmask_pending,:seqid,:relationid,:repltype,:stamp,:oldpkey,:"
    "newpkey DO\n"
    "    BEGIN\n"
    "      relationname = NULL;\n"
    "      separator = NULL;\n"
    "      SELECT RELATIONNAME,SEPARATOR FROM {CONFIG}\n"
    "      WHERE SCHEMAID=:schemaid AND GROUPID=:groupid AND RELATIONID=:relationid\n"
    "      INTO :relationname,:separator;\n"
    "      SUSPEND;\n"
    "    END\n"
    "  ELSE IF (PGROUPID<>0) THEN\n"
    "    FOR SELECT "
    "SCHEMAID,GROUPID,DBMASK,DBMASK_PENDING,SEQID,RELATIONID,REPLTYPE,STAMP,OLDPKEY,NEWPKEY FROM "
    "{LOG}\n"
    "        WHERE GROUPID=:pgroupid\n"
    "        ORDER BY SCHEMAID, GROUPID, SEQID\n"
    "        INTO "
    ":schemaid,:groupid,:dbmask,:dbmask_pending,:seqid,:relationid,:repltype,:stamp,:oldpkey,:"
    "newpkey DO\n"
    "    BEGIN\n"
    "      relationname = NULL;\n"
    "      separator = NULL;\n"
    "      SELECT RELATIONNAME,SEPARATOR FROM {CONFIG}\n"
    "      WHERE SCHEMAID=:schemaid AND GROUPID=:groupid AND RELATIONID=:relationid\n"
    "      INTO :relationname,:separator;\n"
    "      SUSPEND;\n"
    "    END\n"
    "  ELSE\n"
    "    FOR SELECT "
    "SCHEMAID,GROUPID,DBMASK,DBMASK_PENDING,SEQID,RELATIONID,REPLTYPE,STAMP,OLDPKEY,NEWPKEY FROM "
    "{LOG}\n"
    "        /*all*/\n"
    "        ORDER BY SCHEMAID, GROUPID, SEQID\n"
    "        INTO "
    ":schemaid,:groupid,:dbmask,:dbmask_pending,:seqid,:relationid,:repltype,:stamp,:oldpkey,:"
    "newpkey DO\n"
    "    BEGIN\n"
    "      relationname = NULL;\n"
    "      separator = NULL;\n"
    "      SELECT RELATIONNAME,SEPARATOR FROM {CONFIG}\n"
    "      WHERE SCHEMAID=:schemaid AND GROUPID=:groupid AND RELATIONID=:relationid\n"
    "      INTO :relationname,:separator;\n"
    "      SUSPEND;\n"
    "    END\n"
    "END";

// Clears target bits from a LOG row and reports what it did as a sum of flags: 1 LOG row updated,
// 2 LOG row deleted, 16 bits added to an existing MAN row, 32 MAN row inserted. The given mask is
// first cut to the bits the row holds, counting DBMASK_PENDING bits too for ACTIONTYPE 0 and 2; a
// NULL mask takes all of them. ACTIONTYPE 1 moves the cleared bits into DBMASK_PENDING. ACTIONTYPE
// 2 also copies them into MAN, with the description and conflict blobs appended.
const char* const kLogDeleteProcedure =
    "(\n"
    "  SCHEMAID   INTEGER,\n"
    "  SEQID   INTEGER,\n"
    "  DBMASK  INTEGER,\n"
    "  ACTIONTYPE INTEGER,\n"
    "  DESCRIPTION BLOB,\n"
    "  CONFLICT BLOB\n"
    ")\n"
    "RETURNS (\n"
    "  RESULT INTEGER\n"
    ")\n"
    "AS\n"
    "   DECLARE VARIABLE VAR$DBMASK INTEGER;\n"
    "   DECLARE VARIABLE VAR$DBMASK_PENDING INTEGER;\n"
    "   DECLARE VARIABLE VAR$DBMASK2 INTEGER;\n"
    "   DECLARE VARIABLE VAR$DBMASK_PENDING2 INTEGER;\n"
    "   DECLARE VARIABLE VAR$DESCRIPTION BLOB;\n"
    "   DECLARE VARIABLE VAR$CONFLICT BLOB;\n"
    "BEGIN\n"
    "  RESULT = 0;\n"
    "  SELECT DBMASK,DBMASK_PENDING FROM {LOG} WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID INTO "
    "VAR$DBMASK,VAR$DBMASK_PENDING;\n"
    "  IF (VAR$DBMASK IS NULL) THEN\n"
    "    VAR$DBMASK = 0;\n"
    "  ELSE\n"
    "    IF (ACTIONTYPE IN (0,2)) THEN\n"
    "      VAR$DBMASK = {BIT_OR}(VAR$DBMASK,VAR$DBMASK_PENDING);\n"
    "  IF (DBMASK IS NULL) THEN\n"
    "    DBMASK = VAR$DBMASK;\n"
    "  ELSE\n"
    "    DBMASK = {BIT_AND}(VAR$DBMASK, DBMASK);\n"
    "  VAR$DBMASK = NULL;\n"
    "  VAR$DBMASK_PENDING = NULL;\n"
    "  IF (ACTIONTYPE = 2) THEN\n"
    "  BEGIN\n"
    "    SELECT DBMASK,DESCRIPTION,CONFLICT FROM {MAN} WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID "
    "INTO VAR$DBMASK,VAR$DESCRIPTION,VAR$CONFLICT;\n"
    "    IF (VAR$DBMASK IS NOT NULL) THEN\n"
    "      BEGIN\n"
    "        VAR$DBMASK2 = {BIT_OR}(VAR$DBMASK, DBMASK);\n"
    "        IF (VAR$DBMASK<>VAR$DBMASK2) THEN\n"
    "        BEGIN\n"
    "          RESULT = RESULT+16;\n"
    "        END\n"
    "        IF (DESCRIPTION IS NOT NULL) THEN\n"
    "          IF (VAR$DESCRIPTION IS NOT NULL) THEN\n"
    "            VAR$DESCRIPTION = {CONCAT_BLOBS}(VAR$DESCRIPTION,DESCRIPTION);\n"
    "          ELSE\n"
    "            VAR$DESCRIPTION = DESCRIPTION;\n"
    "        IF (CONFLICT IS NOT NULL) THEN\n"
    "          IF (VAR$CONFLICT IS NOT NULL) THEN\n"
    "            VAR$CONFLICT = {CONCAT_BLOBS}(VAR$CONFLICT,CONFLICT);\n"
    "          ELSE\n"
    "            VAR$CONFLICT = CONFLICT;\n"
    "        IF (VAR$DBMASK<>VAR$DBMASK2 OR DESCRIPTION IS NOT NULL OR CONFLICT IS NOT NULL) THEN\n"
    "        BEGIN\n"
    "          UPDATE {MAN} SET "
    "DBMASK=:VAR$DBMASK2,DESCRIPTION=:VAR$DESCRIPTION,CONFLICT=:VAR$CONFLICT WHERE "
    "SCHEMAID=:SCHEMAID AND SEQID=:SEQID;\n"
    "        END\n"
    "      END\n"
    "    ELSE\n"
    "      BEGIN\n"
    "        INSERT INTO "
    "{MAN}(SCHEMAID,GROUPID,DBMASK,SEQID,RELATIONID,REPLTYPE,STAMP,OLDPKEY,NEWPKEY,DESCRIPTION,"
    "CONFLICT)\n"
    "                      SELECT "
    "SCHEMAID,GROUPID,:DBMASK,SEQID,RELATIONID,REPLTYPE,STAMP,OLDPKEY,NEWPKEY,:DESCRIPTION,:"
    "CONFLICT FROM {LOG}\n"
    "                      WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID;\n"
    "        VAR$DBMASK = NULL;\n"
    "        SELECT DBMASK FROM {MAN} WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID INTO VAR$DBMASK;\n"
    "        IF (VAR$DBMASK IS NOT NULL) THEN\n"
    "          RESULT = RESULT+32;\n"
    "      END\n"
    "  END\n"
    "  VAR$DBMASK = NULL;\n"
    "  SELECT DBMASK,DBMASK_PENDING FROM {LOG} WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID INTO "
    "VAR$DBMASK,VAR$DBMASK_PENDING;\n"
    "  IF (VAR$DBMASK IS NOT NULL) THEN\n"
    "  BEGIN\n"
    "    VAR$DBMASK2 = {BIT_AND}(VAR$DBMASK, {BIT_NOT}(DBMASK));\n"
    "    IF (ACTIONTYPE = 1) THEN\n"
    "      VAR$DBMASK_PENDING2 = {BIT_OR}(VAR$DBMASK_PENDING, DBMASK);\n"
    "    ELSE\n"
    "      VAR$DBMASK_PENDING2 = {BIT_AND}(VAR$DBMASK_PENDING, {BIT_NOT}(DBMASK));\n"
    "    IF (VAR$DBMASK2<>0 OR VAR$DBMASK_PENDING2<>0) THEN\n"
    "      BEGIN\n"
    "        IF (VAR$DBMASK<>VAR$DBMASK2 OR VAR$DBMASK_PENDING<>VAR$DBMASK_PENDING2) THEN\n"
    "        BEGIN\n"
    "          RESULT = RESULT+1;\n"
    "          UPDATE {LOG} SET DBMASK=:VAR$DBMASK2,DBMASK_PENDING=:VAR$DBMASK_PENDING2 WHERE "
    "SCHEMAID=:SCHEMAID AND SEQID=:SEQID;\n"
    "        END\n"
    "      END\n"
    "    ELSE\n"
    "      BEGIN\n"
    "        DELETE FROM {LOG} WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID;\n"
    "        RESULT = RESULT+2;\n"
    "      END\n"
    "  END\n"
    "END";

// Mirror of LogDeleteProcedure for MAN, with the same result flags. ACTIONTYPE 1 hands the bits
// back to LOG: they are ORed into an existing LOG row and cleared from its DBMASK_PENDING (16), or
// the MAN row is copied into LOG with those bits (32). The bits are then cleared from MAN, which
// is updated (1) or, once none remain, deleted (2). LOG is written before MAN is deleted, so the
// MAN delete trigger finds its twin and keeps the FIELD and EXT_FILE rows.
const char* const kManDeleteProcedure =
    "(\n"
    "  SCHEMAID   INTEGER,\n"
    "  SEQID   INTEGER,\n"
    "  DBMASK  INTEGER,\n"
    "  ACTIONTYPE INTEGER\n"
    ")\n"
    "RETURNS (\n"
    "  RESULT INTEGER\n"
    ")\n"
    "AS\n"
    "   DECLARE VARIABLE VAR$DBMASK INTEGER;\n"
    "   DECLARE VARIABLE VAR$DBMASK2 INTEGER;\n"
    "BEGIN\n"
    "  RESULT = 0;\n"
    "  SELECT DBMASK FROM {MAN} WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID INTO VAR$DBMASK;\n"
    "  IF (VAR$DBMASK IS NULL) THEN\n"
    "    VAR$DBMASK = 0;\n"
    "  IF (DBMASK IS NULL) THEN\n"
    "    DBMASK = VAR$DBMASK;\n"
    "  ELSE\n"
    "    DBMASK = {BIT_AND}(VAR$DBMASK, DBMASK);\n"
    "  VAR$DBMASK = NULL;\n"
    "  IF (ACTIONTYPE = 1) THEN\n"
    "  BEGIN\n"
    "    SELECT DBMASK FROM {LOG} WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID INTO VAR$DBMASK;\n"
    "    IF (VAR$DBMASK IS NOT NULL) THEN\n"
    "      BEGIN\n"
    "        VAR$DBMASK2 = {BIT_OR}(VAR$DBMASK, DBMASK);\n"
    "        IF (VAR$DBMASK<>VAR$DBMASK2) THEN\n"
    "        BEGIN\n"
    "          RESULT = RESULT+16;\n"
    "          UPDATE {LOG} SET "
    "DBMASK=:VAR$DBMASK2,DBMASK_PENDING={BIT_AND}(DBMASK_PENDING,{BIT_NOT}(:DBMASK)) WHERE "
    "SCHEMAID=:SCHEMAID AND SEQID=:SEQID;\n"
    "        END\n"
    "      END\n"
    "    ELSE\n"
    "      BEGIN\n"
    "        INSERT INTO "
    "{LOG}(SCHEMAID,GROUPID,DBMASK,SEQID,RELATIONID,REPLTYPE,STAMP,OLDPKEY,NEWPKEY)\n"
    "                      SELECT "
    "SCHEMAID,GROUPID,:DBMASK,SEQID,RELATIONID,REPLTYPE,STAMP,OLDPKEY,NEWPKEY FROM {MAN}\n"
    "                      WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID;\n"
    "        VAR$DBMASK = NULL;\n"
    "        SELECT DBMASK FROM {LOG} WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID INTO VAR$DBMASK;\n"
    "        IF (VAR$DBMASK IS NOT NULL) THEN\n"
    "          RESULT = RESULT+32;\n"
    "      END\n"
    "  END\n"
    "  VAR$DBMASK = NULL;\n"
    "  SELECT DBMASK FROM {MAN} WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID INTO VAR$DBMASK;\n"
    "  IF (VAR$DBMASK IS NOT NULL) THEN\n"
    "  BEGIN\n"
    "    VAR$DBMASK2 = {BIT_AND}(VAR$DBMASK, {BIT_NOT}(DBMASK));\n"
    "    IF (VAR$DBMASK2<>0) THEN\n"
    "      BEGIN\n"
    "        IF (VAR$DBMASK<>VAR$DBMASK2) THEN\n"
    "        BEGIN\n"
    "          UPDATE {MAN} SET DBMASK=:VAR$DBMASK2 WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID;\n"
    "          RESULT = RESULT+1;\n"
    "        END\n"
    "      END\n"
    "    ELSE\n"
    "      BEGIN\n"
    "        DELETE FROM {MAN} WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID;\n"
    "        RESULT = RESULT+2;\n"
    "      END\n"
    "  END\n"
    "END";

// Merges target bits into the LOG row of a SCHEMAID and SEQID. RESULT is 1 when the existing row
// gains bits, 0 when it already has them all, and 2 when a new row is inserted with the given
// SEQID, which the insert trigger keeps. Both %d are key widths.
const char* const kLogInsertProcedure =
    "(\n"
    "  SCHEMAID   INTEGER,  GROUPID    INTEGER,  DBMASK     INTEGER,  SEQID      INTEGER,  "
    "RELATIONID INTEGER,  REPLTYPE   CHAR(1),  STAMP      TIMESTAMP,  OLDPKEY    VARCHAR(%d),  "
    "NEWPKEY    VARCHAR(%d))\n"
    "RETURNS (\n"
    "  RESULT INTEGER\n"
    ")\n"
    "AS\n"
    "   DECLARE VARIABLE VAR$DBMASK INTEGER;\n"
    "   DECLARE VARIABLE VAR$DBMASK2 INTEGER;\n"
    "BEGIN\n"
    "  RESULT = 0;\n"
    "  SELECT DBMASK FROM {LOG} WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID INTO VAR$DBMASK;\n"
    "  IF (VAR$DBMASK IS NOT NULL) THEN\n"
    "    BEGIN\n"
    "      VAR$DBMASK2 = {BIT_OR}(VAR$DBMASK, DBMASK);\n"
    "      IF (VAR$DBMASK<>VAR$DBMASK2) THEN\n"
    "      BEGIN\n"
    "        RESULT = 1;\n"
    "        UPDATE {LOG} SET DBMASK=:VAR$DBMASK2 WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID;\n"
    "      END\n"
    "    END\n"
    "  ELSE\n"
    "    BEGIN\n"
    "      INSERT INTO "
    "{LOG}(SCHEMAID,GROUPID,DBMASK,SEQID,RELATIONID,REPLTYPE,STAMP,OLDPKEY,NEWPKEY)\n"
    "                    "
    "VALUES(:SCHEMAID,:GROUPID,:DBMASK,:SEQID,:RELATIONID,:REPLTYPE,:STAMP,:OLDPKEY,:NEWPKEY);\n"
    "      RESULT = 2;\n"
    "    END\n"
    "END";

// Stores one field value of a SEQID as a blob with a type tag. A row with the same SCHEMAID,
// SEQID, MODE and FIELDID makes it exit without change, so repeats never break the FIELD primary
// key. I, T and D values go through the prefixed conversion functions. M is taken as it is, and S
// likewise when DATA_S is not NULL (otherwise DATA_B stays as passed). B keeps DATA_B, and a NULL
// or unknown type is stored as N with no data.
const char* const kFieldInsertProcedure =
    " (\n"
    "     SCHEMAID INTEGER,\n"
    "     SEQID    INTEGER,\n"
    "     MODE     CHAR(1),\n"
    "     FIELDID  INTEGER,\n"
    "     DATATYPE CHAR(1),\n"
    "     DATA_N   INTEGER,\n"
    "     DATA_B   BLOB ,\n"
    "     DATA_M   BLOB ,\n"
    "     DATA_I   INTEGER,\n"
    "     DATA_T   TIMESTAMP,\n"
    "     DATA_D   DOUBLE PRECISION,\n"
    "     DATA_S   VARCHAR(%d) CHARACTER SET OCTETS)\n"
    "AS\n"
    "  DECLARE VARIABLE VAR$N INTEGER;\n"
    "BEGIN\n"
    "  SELECT COUNT(*) FROM {FIELD} WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID AND MODE=:MODE AND "
    "FIELDID=:FIELDID INTO VAR$N;\n"
    "  IF (VAR$N > 0) THEN\n"
    "    EXIT;\n"
    "  IF (DATATYPE IS NULL) THEN\n"
    "    DATATYPE = 'N';\n"
    "  IF (DATATYPE<>'B') THEN\n"
    "    BEGIN\n"
    "      IF (DATATYPE<>'M') THEN\n"
    "        BEGIN\n"
    "          IF (DATATYPE<>'I') THEN\n"
    "            BEGIN\n"
    "              IF (DATATYPE<>'T') THEN\n"
    "                BEGIN\n"
    "                  IF (DATATYPE<>'D') THEN\n"
    "                    BEGIN\n"
    "                      IF (DATATYPE<>'S') THEN\n"
    "                        BEGIN\n"
    "                          DATA_B = NULL;\n"
    "                          DATATYPE = 'N';\n"
    "                        END\n"
    "                      ELSE\n"
    "                        BEGIN\n"
    "                          IF (DATA_S IS NOT NULL) THEN\n"
    "                            DATA_B = DATA_S;\n"
    "                        END\n"
    "                    END\n"
    "                  ELSE\n"
    "                    BEGIN\n"
    "                      DATA_B = {DOUBLE_TO_BLOB}(DATA_D);\n"
    "                    END\n"
    "                END\n"
    "              ELSE\n"
    "                BEGIN\n"
    "                  DATA_B = {TIMESTAMP_TO_BLOB}(DATA_T);\n"
    "                END\n"
    "            END\n"
    "          ELSE\n"
    "            BEGIN\n"
    "              DATA_B = {INTEGER_TO_BLOB}(DATA_I);\n"
    "            END\n"
    "        END\n"
    "      ELSE\n"
    "        BEGIN\n"
    "          DATA_B = DATA_M;\n"
    "        END\n"
    "    END\n"
    "  INSERT INTO {FIELD}(SCHEMAID, SEQID, MODE, FIELDID, DATATYPE, DATA) VALUES (:SCHEMAID, "
    ":SEQID, :MODE, :FIELDID, :DATATYPE, :DATA_B);\n"
    "END";

// Reads back every FIELD row of one SCHEMAID and SEQID, ordered by MODE and FIELDID; PMODE and
// PFIELDID do not filter. DATA_B always carries the stored blob, and only the column matching
// DATATYPE is decoded, with the others set to NULL. S comes back as DATA_S only when the blob fits
// in kMaxOctetString bytes, the value that fills all three %d. DATA_N is always NULL.
const char* const kField2Procedure =
    "(\n"
    "  PSCHEMAID INTEGER,\n"
    "  PSEQID INTEGER,\n"
    "  PMODE CHAR(1),   /* not used */\n"
    "  PFIELDID INTEGER /* not used */\n"
    ")\n"
    "RETURNS\n"
    "(\n"
    "  SCHEMAID\tINTEGER,\n"
    "  SEQID\tINTEGER,\n"
    "  MODE\tCHAR(1),\n"
    "  FIELDID\tINTEGER,\n"
    "  DATATYPE\tCHAR(1),\n"
    "  DATA_N\tINTEGER,\n"
    "  DATA_B   BLOB,\n"
    "  DATA_M   BLOB,\n"
    "  DATA_I   INTEGER,\n"
    "  DATA_D   DOUBLE PRECISION,\n"
    "  DATA_T   TIMESTAMP,\n"
    "  DATA_S   VARCHAR(%d) CHARACTER SET OCTETS\n"
    ")\n"
    "AS\n"
    "BEGIN\n"
    "  Data_N = NULL;\n"
    "  FOR SELECT SCHEMAID,SEQID,FIELDID,MODE,DATATYPE,DATA FROM {FIELD}\n"
    "      WHERE SCHEMAID=:pschemaid AND SEQID=:pseqid\n"
    "      ORDER BY SCHEMAID,SEQID,MODE,FIELDID\n"
    "      INTO :schemaid,:seqid,:fieldid,:mode,:datatype,:data_b DO\n"
    "  BEGIN\n"
    "    IF (datatype = 'T') THEN\n"
    "      Data_T = {BLOB_TO_TIMESTAMP}(:data_b);\n"
    "    ELSE\n"
    "      Data_T = NULL;\n"
    "    IF (datatype = 'I') THEN\n"
    "      Data_I = {BLOB_TO_INTEGER}(:data_b);\n"
    "    ELSE\n"
    "      Data_I = NULL;\n"
    "    IF (datatype = 'D') THEN\n"
    "      Data_D = {BLOB_TO_DOUBLE}(:data_b);\n"
    "    ELSE\n"
    "      Data_D = NULL;\n"
    "    IF (datatype = 'S' AND OCTET_LENGTH(data_b) <= %d) THEN\n"
    "      Data_S = CAST(data_b AS VARCHAR(%d) CHARACTER SET OCTETS);\n"
    "    ELSE\n"
    "      Data_S = NULL;\n"
    "    IF (datatype = 'M') THEN\n"
    "      Data_M = Data_B;\n"
    "    ELSE\n"
    "      Data_M = NULL;\n"
    "    SUSPEND;\n"
    "  END\n"
    "END";

// Unlike the LOG and MAN trigger, this removes the FIELD rows of its SEQID without checking any
// other table, and leaves EXT_FILE alone.
const char* const kHistoryFieldTrigger =
    "FOR {HISTORY}\n"
    "ACTIVE AFTER DELETE POSITION 0\n"
    "AS\n"
    "BEGIN\n"
    "  DELETE FROM {FIELD} WHERE SCHEMAID=OLD.SCHEMAID AND SEQID=OLD.SEQID;\n"
    "END";

// Same SEQID and STAMP handling as the LOG insert trigger, but without the event.
const char* const kHistorySeqIdTrigger =
    "FOR {HISTORY}\n"
    "ACTIVE BEFORE INSERT POSITION 0\n"
    "AS\n"
    "BEGIN\n"
    "  IF (NEW.SEQID IS NULL) THEN\n"
    "    NEW.SEQID = GEN_ID({GEN_SEQID},1);\n"
    "  NEW.STAMP = {NOWUTC}();\n"
    "END";

using text::Upper;

// Removes the line that contains the given text, with its line break.
std::string WithoutLine(const std::string& text, const std::string& marker) {
  // Only the first line holding the marker goes. b is the newline before it, or the start of the
  // text when there is none, and e is the newline that ends it. For A\nB X\nC with marker X the
  // result is A\nC.
  const size_t p = text.find(marker);
  if (p == std::string::npos) return text;
  const size_t b = text.rfind('\n', p);
  const size_t e = text.find('\n', p);
  return text.substr(0, b == std::string::npos ? 0 : b + 1) + text.substr(e + 1);
}

}  // namespace

// Every object name joins the prefix to the base before quoting, so prefix REPL$ with LOG quotes
// REPL$LOG for the dialect.
std::string TReplObjectNames::Quoted(const std::string& base) const {
  return TTandor::QuoteIdent(dialect_, prefix_ + base);
}

// Expands each {NAME} placeholder: {P} becomes the bare prefix and any other becomes the quoted
// prefixed name, so {BIT_OR} names the function that ExternalFunctionName builds from Bit_Or. Each
// \n becomes \r\n. Every { needs a closing }. Callers run sprintf first, so a template's %d are
// already numbers here, and the reserve leaves an eighth extra for the growth.
std::string TReplObjectNames::Fill(const std::string& text) const {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      const size_t e = text.find('}', i);
      const std::string name = text.substr(i + 1, e - i - 1);
      out += name == "P" ? prefix_ : Quoted(name);
      i = e;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Entry points with their declaration tails; %d marks where ExternalFunctionBody puts the maximum
// VARCHAR length. The static table is built once, on the first call.
const std::vector<TExternalFunction>& ExternalFunctions() {
  static const std::vector<TExternalFunction> functions = {
      {"NowUTC", "returns TimeStamp free_it"},
      {"Cmp_Blobs", "blob,blob returns integer by value"},
      {"Integer_To_Blob", "integer,blob returns parameter 2"},
      {"Double_To_Blob", "double precision,blob returns parameter 2"},
      {"TimeStamp_To_Blob", "timestamp,blob returns parameter 2"},
      {"String_To_Blob", "CSTRING(%d),blob returns parameter 2"},
      {"Blob_To_Integer", "blob returns integer by value"},
      {"Blob_To_Double", "blob returns double precision by value"},
      {"Blob_To_TimeStamp", "blob returns TimeStamp free_it"},
      {"Blob_To_String", "blob returns CSTRING(%d) free_it"},
      {"Blob_Length", "blob returns integer by value"},
      {"Concat_Blobs", "blob,blob,blob returns parameter 3"},
      {"String_Length", "CSTRING(%d) returns integer by value"},
      {"String_Copy", "CSTRING(%d),integer,integer returns CSTRING(%d) free_it"},
      {"Memo_Line_Count", "blob returns integer by value"},
      {"Memo_Get_Line", "blob,integer returns CSTRING(%d) free_it"},
      {"Bit_And", "integer,integer returns integer by value"},
      {"Bit_Or", "integer,integer returns integer by value"},
      {"Bit_Xor", "integer,integer returns integer by value"},
      {"Bit_Not", "integer returns integer by value"},
      {"Double_To_Key", "double precision null returns CSTRING(32) free_it"},
  };
  return functions;
}

// Upper-cases the entry point, so prefix REPL$ with Bit_Or gives REPL$BIT_OR, the prefixed name
// that the {BIT_OR} placeholder quotes.
std::string ExternalFunctionName(const std::string& prefix, const std::string& entryPoint) {
  return prefix + Upper(entryPoint);
}

// Replaces every %d, so String_Copy with 255 becomes CSTRING(255),integer,integer returns
// CSTRING(255) free_it. The entry point keeps its mixed case, and the module name is fixed.
std::string ExternalFunctionBody(const TExternalFunction& f, int maxVarchar) {
  std::string decl = f.Declaration;
  const std::string n = std::to_string(maxVarchar);
  for (size_t p; (p = decl.find("%d")) != std::string::npos;) decl.replace(p, 2, n);
  return decl + " ENTRY_POINT '" + f.EntryPoint + "' MODULE_NAME '" + "tandor" + "'";
}

// Column list for CREATE TABLE, from the opening parenthesis through the primary key, as each of
// the following column functions returns.
std::string TransferColumns() {
  return "(  TRANSFERID INTEGER NOT NULL,  STATUS CHAR(1) NOT NULL, /* S..source, T..target */  "
         "SCHEMAID INTEGER NOT NULL,  GROUPID INTEGER NOT NULL,  DBID INTEGER NOT NULL,  STAMP "
         "TIMESTAMP,  STAMP_SENT TIMESTAMP,  STAMP_REC TIMESTAMP,  STAMP_PROC TIMESTAMP,  "
         "TRANSFERID_ACK INTEGER,  OFFTRANSFER VARCHAR(10),  RESEND_FLAG CHAR(1) DEFAULT 'N' NOT "
         "NULL, PRIMARY KEY (SCHEMAID,TRANSFERID,STATUS,GROUPID,DBID))";
}

// One row per schema, group and DBID; the LOG delete trigger advances the SEQID of the DBID 0 row.
std::string SnapshotColumns() {
  return "(  SCHEMAID   INTEGER NOT NULL,  GROUPID    INTEGER NOT NULL,  DBID       INTEGER NOT "
         "NULL,  SEQID      INTEGER NOT NULL, PRIMARY KEY (SCHEMAID, GROUPID, DBID))";
}

// Keyed by both source and target database, so one SEQID is recorded once per pair.
std::string AppliedColumns() {
  return "(  SCHEMAID   INTEGER NOT NULL,  GROUPID    INTEGER NOT NULL,  SRCDBID    INTEGER NOT "
         "NULL,  DBID       INTEGER NOT NULL,  SEQID      INTEGER NOT NULL,  TRANSFERID INTEGER "
         "DEFAULT 0 NOT NULL,  FAILED     CHAR(1) DEFAULT 'N' NOT NULL,  ACTIONTYPE INTEGER "
         "DEFAULT 0 NOT NULL,  MESSAGE    BLOB SUB_TYPE TEXT SEGMENT SIZE 80,  CONFLICT   BLOB,  "
         "STAMP      TIMESTAMP DEFAULT 'NOW' NOT NULL, PRIMARY KEY (SCHEMAID, GROUPID, SRCDBID, "
         "DBID, SEQID))";
}

// valLength sets the width of VAL, and NAME is the key.
std::string EnvironmentColumns(int valLength) {
  return fmt::sprintf(
      "(  NAME       VARCHAR(50) NOT NULL,  VAL      VARCHAR(%d), PRIMARY KEY (NAME))", valLength);
}

// The key matches the duplicate check of FieldInsertProcedure. DATA holds every type as a binary
// blob, told apart by DATATYPE.
std::string FieldColumns() {
  return "(  SCHEMAID   INTEGER NOT NULL,  SEQID   INTEGER NOT NULL,  MODE    CHAR(1) NOT NULL,  "
         "FIELDID INTEGER NOT NULL,  DATATYPE CHAR(1) NOT NULL,  DATA    BLOB SUB_TYPE 0 SEGMENT "
         "SIZE 80, PRIMARY KEY (SCHEMAID, SEQID, MODE, FIELDID))";
}

// One row per name for a field of a SEQID; the LOG and MAN delete trigger removes these together
// with the field rows.
std::string ExtFileColumns() {
  return "(  SCHEMAID   INTEGER NOT NULL,  SEQID   INTEGER NOT NULL,  FIELDID INTEGER NOT NULL,  "
         "NAME    VARCHAR(128) NOT NULL,  STAMP   TIMESTAMP NOT NULL,  DATA    BLOB SUB_TYPE 0 "
         "SEGMENT SIZE 512, PRIMARY KEY (SCHEMAID, SEQID, FIELDID, NAME))";
}

// LOG and MAN share these columns. man adds DESCRIPTION and CONFLICT, which LogDeleteProcedure
// fills when it copies a row into MAN. Both key columns take keyLength.
std::string LogColumns(bool man, int keyLength) {
  std::string s =
      "(  SCHEMAID   INTEGER NOT NULL,  GROUPID    INTEGER NOT NULL,  DBMASK     INTEGER NOT "
      "NULL,  DBMASK_PENDING     INTEGER DEFAULT 0 NOT NULL,  SEQID      INTEGER NOT NULL,  "
      "RELATIONID INTEGER NOT NULL,  REPLTYPE   CHAR(1),  STAMP      TIMESTAMP DEFAULT 'NOW' NOT "
      "NULL,";
  s += fmt::sprintf("  OLDPKEY    VARCHAR(%d),", keyLength);
  s += fmt::sprintf("  NEWPKEY    VARCHAR(%d),", keyLength);
  if (man) s += std::string("DESCRIPTION BLOB SUB_TYPE TEXT SEGMENT SIZE 80,") + "CONFLICT BLOB,";
  return s + " PRIMARY KEY (SCHEMAID, GROUPID, SEQID)" + ")";
}

// The procedures and triggers look up RELATIONNAME, SEPARATOR and REPLUSER here by SCHEMAID,
// GROUPID and RELATIONID, which is this table's key.
std::string ConfigColumns() {
  return "(  SCHEMAID   INTEGER NOT NULL,  GROUPID    INTEGER NOT NULL,  RELATIONID INTEGER NOT "
         "NULL,  RELATIONNAME       VARCHAR(100),  DBMASK     INTEGER NOT NULL,  REPLUSER   "
         "VARCHAR(31) NOT NULL,  SEPARATOR  CHAR(1),  DISABLED   CHAR(1) NOT NULL,  SRCDBID    "
         "INTEGER NOT NULL, PRIMARY KEY (SCHEMAID, GROUPID, RELATIONID))";
}

// Unlike LOG, the key includes RELATIONID, and the two key columns are followed by \r\n.
std::string HistoryColumns(int keyLength) {
  return std::string(
             "(  SCHEMAID   INTEGER NOT NULL,  GROUPID    INTEGER NOT NULL,  RELATIONID INTEGER "
             "NOT NULL,  SEQID      INTEGER NOT NULL,  STAMP      TIMESTAMP DEFAULT 'NOW' NOT "
             "NULL,  VERTYPE    CHAR(1),") +
         fmt::sprintf("  OLDPKEY\t  VARCHAR(%d),", keyLength) + "\r\n" +
         fmt::sprintf("  NEWPKEY\t  VARCHAR(%d),", keyLength) + "\r\n" +
         " PRIMARY KEY (SCHEMAID,GROUPID,RELATIONID,SEQID)" + ")";
}

// Plain text with no quoting: prefix REPL$ and table LOG give I_REPL$LOG_SEQID.
std::string SeqIdIndexName(const std::string& prefix, const std::string& table) {
  return "I_" + prefix + table + "_SEQID";
}

// {SELF} and {TWIN} are swapped for real placeholders before Fill, which would otherwise read them
// as object names. With man true the trigger is on MAN and checks LOG, so a SEQID's FIELD and
// EXT_FILE rows are removed only when neither table still holds it.
std::string LogFieldTrigger(const TReplObjectNames& n, bool man) {
  std::string t = kLogFieldTrigger;
  const std::string self = man ? "{MAN}" : "{LOG}", twin = man ? "{LOG}" : "{MAN}";
  for (size_t p; (p = t.find("{SELF}")) != std::string::npos;) t.replace(p, 6, self);
  for (size_t p; (p = t.find("{TWIN}")) != std::string::npos;) t.replace(p, 6, twin);
  return n.Fill(t);
}

// When nowAsUtc is false the STAMP assignment is dropped, so STAMP keeps the inserted value or the
// column default.
std::string LogSeqIdTrigger(const TReplObjectNames& n, bool nowAsUtc) {
  return n.Fill(nowAsUtc ? std::string(kLogSeqIdTrigger)
                         : WithoutLine(kLogSeqIdTrigger, "NEW.STAMP"));
}

std::string LogDeleteSeqIdTrigger(const TReplObjectNames& n) {
  return n.Fill(kLogDeleteSeqIdTrigger);
}

// The old and new key widths fill the two VARCHAR(%d) outputs, in that order.
std::string Log2Procedure(const TReplObjectNames& n, int oldKeyLength, int newKeyLength) {
  return n.Fill(fmt::sprintf(kLog2Procedure, oldKeyLength, newKeyLength));
}

// Take a row with DBMASK 6 and DBMASK_PENDING 1. ACTIONTYPE 1 with mask 4 leaves DBMASK 2 and
// DBMASK_PENDING 5, giving RESULT 1. ACTIONTYPE 0 with a NULL mask takes 7 and leaves both at 0,
// so the row is deleted, giving RESULT 2.
std::string LogDeleteProcedure(const TReplObjectNames& n) { return n.Fill(kLogDeleteProcedure); }

// Take a MAN row with DBMASK 3. ACTIONTYPE 0 with mask 1 leaves 2, giving RESULT 1; a NULL mask
// takes 3 and deletes the row, giving RESULT 2.
std::string ManDeleteProcedure(const TReplObjectNames& n) { return n.Fill(kManDeleteProcedure); }

// The old and new key widths fill OLDPKEY and NEWPKEY.
std::string LogInsertProcedure(const TReplObjectNames& n, int oldKeyLength, int newKeyLength) {
  return n.Fill(fmt::sprintf(kLogInsertProcedure, oldKeyLength, newKeyLength));
}

// kMaxOctetString sets the width of the DATA_S parameter.
std::string FieldInsertProcedure(const TReplObjectNames& n) {
  return n.Fill(fmt::sprintf(kFieldInsertProcedure, kMaxOctetString));
}

std::string Field2Procedure(const TReplObjectNames& n) {
  return n.Fill(fmt::sprintf(kField2Procedure, kMaxOctetString, kMaxOctetString, kMaxOctetString));
}

std::string HistoryFieldTrigger(const TReplObjectNames& n) { return n.Fill(kHistoryFieldTrigger); }

// Same STAMP choice as LogSeqIdTrigger.
std::string HistorySeqIdTrigger(const TReplObjectNames& n, bool nowAsUtc) {
  return n.Fill(nowAsUtc ? std::string(kHistorySeqIdTrigger)
                         : WithoutLine(kHistorySeqIdTrigger, "NEW.STAMP"));
}

}  // namespace tandor
