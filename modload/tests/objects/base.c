/* A small base image: the functions and data modules call. */
int base_value = 40;
int base_add(int a) { return a + base_value; }
void base_entry(void) {}
