; Relocation fixture: every kind of reference the relocator moves.
        .segment "CODE"
start:  jmp main
        jsr sub
table:  .word start, main, sub, table + 2
main:   lda table
        sta table + 1, x
        lda table, y
        ldx #<sub
        ldy #>sub
        lda #<(table + 300)
        ldx #>(table + 300)
        jmp (vector)
sub:    rts
vector: .word sub
        .res 280, $ea
far:    lda far
        jmp start
