#include "not_yet_built.h"
#include "query.h"

int Query_Init(void)
{
    return 0;
}

int Query_Quit(void)
{
    return 0;
}
