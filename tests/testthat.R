library(testthat)
library(qelvorn)

test_check("qelvorn")
