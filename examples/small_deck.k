$ A small deck: one shell part on four nodes.
*KEYWORD
*TITLE
morvik example
*PART
$#                                                                         title
plate
$#     pid     secid       mid     eosid      hgid      grav    adpopt      tmid
         1         1         1
*SECTION_SHELL
$#   secid    elform      shrf       nip     propt   qr/irid     icomp     setyp
         1         2       1.0         5       1.0         0         0         1
$#      t1        t2        t3        t4      nloc     marea      idof    edgset
       1.5       1.5       1.5       1.5
*MAT_ELASTIC
$#     mid        ro         e        pr        da        db  not used
         1   7.85e-9  210000.0       0.3
*NODE
$#   nid               x               y               z      tc      rc
       1             0.0             0.0             0.0
       2           100.0             0.0             0.0
       3           100.0           100.0             0.0
       4             0.0           100.0             0.0
*ELEMENT_SHELL
$#   eid     pid      n1      n2      n3      n4
       1       1       1       2       3       4
*END
