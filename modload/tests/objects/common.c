/* Tentative definitions: with -fcommon they are COMMON symbols. */
int common_counter;
int common_table[16];
int use_common(void) { return common_counter + common_table[3]; }
