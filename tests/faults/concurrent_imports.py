"""Eight concurrent imports of disjoint ranges of one sheet into one table."""


def concurrent_round(suite, database, seed):
    return ""
