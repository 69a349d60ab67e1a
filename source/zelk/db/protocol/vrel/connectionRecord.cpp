/*
 * Maps the row numbers of administration answers to the names of the variables in those rows. A
 * name's position in its array is its row number, so the order is part of the agreement with the
 * server: a name put in the middle would relabel the rows after it. The lookups answer an empty
 * string past the end, and the replication names are split into a common head and one of two
 * tails.
 */
#include "connectionRecord.h"

namespace zelk::db::quillomar::connection
{

namespace
{

const char* const SYSVAR_NAMES[] = {
    "database_version", "quillomar_version", "address", "port", "hostcheck_username",
    "max_tcp_connections", "table_name_lowercase", "pool_threads", "tcp_server_type", "lock_wait_timeout",
    "transaction_isolation", "auth_type", "pipe_comm_sharemem_size", "max_pipe_connections",
    "use_piped_local", "hs_port", "use_handlersocket", "timestamp_always", "startup_ha"};

// Entry 7 has to stay "ha", the row whose value callers read as the failover word.
const char* const STATUSVAR_NAMES[] = {"tcp_connections", "tcp_wait_threads", "tpool_connections",
                                       "tpool_threads", "pipe_connections", "pipe_wait_threads",
                                       "cur_open_databases", "ha"};

const char* const EXTENDED_VAR_NAMES[] = {"MySQL_Gtid_Mode", "Binlog_File", "Binlog_Position",
                                          "Executed_Gtid_Set/Gtid_Cur_Pos", "Gtid_Binlog_State"};

const char* const SLAVE_STATUS_COMMON[] = {
    "Slave_IO_State", "Master_Host", "Master_User", "Master_Port", "Connect_Retry", "Master_Log_File",
    "Read_Master_Log_Pos", "Relay_Log_File", "Relay_Log_Pos", "Relay_Master_Log_File", "Slave_IO_Running",
    "Slave_SQL_Running", "Replicate_Do_DB", "Replicate_Ignore_DB", "Replicate_Do_Table",
    "Replicate_Ignore_Table", "Replicate_Wild_Do_Table", "Replicate_Wild_Ignore_Table", "Last_Errno",
    "Last_Error", "Skip_Counter", "Exec_Master_Log_Pos", "Relay_Log_Space", "Until_Condition",
    "Until_Log_File", "Until_Log_Pos", "Master_SSL_Allowed", "Master_SSL_CA_File", "Master_SSL_CA_Path",
    "Master_SSL_Cert", "Master_SSL_Cipher", "Master_SSL_Key", "Seconds_Behind_Master",
    "Master_SSL_Verify_Server_Cert", "Last_IO_Errno", "Last_IO_Error", "Last_SQL_Errno", "Last_SQL_Error",
    "Replicate_Ignore_Server_Ids", "Master_Server_Id"};

// Continues at row 40, right after the common names. Row 40 is Master_SSL_Crl here but Master_UUID
// in the MySQL list, where Master_SSL_Crl is row 49, so the flag must match the server that
// answered.
const char* const SLAVE_STATUS_MARIADB[] = {
    "Master_SSL_Crl", "Master_SSL_Crlpath", "Using_Gtid", "Gtid_IO_Pos", "Replicate_Do_Domain_Ids",
    "Replicate_Ignore_Domain_Ids", "Parallel_Mode", "Retried_transactions", "Max_relay_log_size",
    "Executed_log_entries", "Slave_received_heartbeats", "Slave_heartbeat_period", "Gtid_Slave_Pos"};

const char* const SLAVE_STATUS_MYSQL[] = {
    "Master_UUID", "Master_Info_File", "SQL_Delay", "SQL_Remaining_Delay", "Slave_SQL_Running_State",
    "Master_Retry_Count", "Master_Bind", "Last_IO_Error_Timestamp", "Last_SQL_Error_Timestamp",
    "Master_SSL_Crl", "Master_SSL_Crlpath", "Retrieved_Gtid_Set", "Executed_Gtid_Set", "Auto_Position",
    "Replicate_Rewrite_DB", "Channel_Name"};

// N comes from the array type, so the bound follows a list when names are added. A negative number
// converted to unsigned lies past the end too.
template <size_t N> const char* nameAt(const char* const (&names)[N], unsigned int index)
{
    return index < N ? names[index] : "";
}

} // namespace

const char* sysvarName(unsigned int index) { return nameAt(SYSVAR_NAMES, index); }
const char* statusvarName(unsigned int index) { return nameAt(STATUSVAR_NAMES, index); }
const char* extendedVarName(unsigned int index) { return nameAt(EXTENDED_VAR_NAMES, index); }

const char* slaveStatusName(unsigned int index, bool mariadb)
{
    const unsigned int common = sizeof(SLAVE_STATUS_COMMON) / sizeof(SLAVE_STATUS_COMMON[0]);
    if (index < common) return SLAVE_STATUS_COMMON[index];
    // The subtraction cannot wrap, since smaller indexes have returned above. Row 45 of a MariaDB
    // answer is entry 5 of its tail, Replicate_Ignore_Domain_Ids.
    return mariadb ? nameAt(SLAVE_STATUS_MARIADB, index - common) : nameAt(SLAVE_STATUS_MYSQL, index - common);
}

unsigned int slaveStatusRows(bool mariadb)
{
    // The sum, 53 or 56, is also the first index for which slaveStatusName gives an empty string.
    return (unsigned int)(sizeof(SLAVE_STATUS_COMMON) / sizeof(SLAVE_STATUS_COMMON[0]) +
                          (mariadb ? sizeof(SLAVE_STATUS_MARIADB) : sizeof(SLAVE_STATUS_MYSQL)) / sizeof(const char*));
}

} // namespace zelk::db::quillomar::connection
